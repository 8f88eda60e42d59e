#include "shell/core/assets.hh"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace shell {
namespace {

// ---------------------------------------------------------------------------------------------
// Decompression

struct decoder_deleter {
  void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

// Expands one complete brotli stream. Fails on a corrupt or truncated stream, and on bytes left
// over after the end of the stream.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decoder_deleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.resize(std::max<std::size_t>(stored.size() * 4, 1024));
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = stored.size();
  std::size_t produced = 0;
  for (;;) {
    std::uint8_t* next_out = out.data() + produced;
    std::size_t avail_out = out.size() - produced;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // trailing bytes: not a single stream
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: the stream is truncated
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Path decoding

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" followed by two hex digits becomes that byte; every other "%" is kept as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads bytes as UTF-8 and returns valid UTF-8, each maximal ill-formed subpart replaced by one
// U+FFFD (the decoder of the Encoding standard).
std::string utf8_sanitize(std::string_view in) {
  constexpr char32_t replacement = 0xFFFD;
  std::string out;
  out.reserve(in.size());
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        append_utf8(out, replacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The sequence so far is one ill-formed subpart; this byte starts afresh.
      needed = seen = 0;
      cp = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, replacement);
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      needed = seen = 0;
      cp = 0;
    }
  }
  if (needed != 0) append_utf8(out, replacement);
  return out;
}

// "/" followed by the non-empty components of `p`, where "/" and "\" both separate. Empty
// components (from "//", a leading separator or a trailing "\") are dropped; "." and ".." are
// ordinary names here. Keys only ever select an entry of a fixed table, so no name reaches a
// file system, and the generator never makes a key with an empty, "." or ".." component.
std::string asset_key(std::string_view p) {
  std::string key;
  key.reserve(p.size() + 1);
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = p.size();
    if (end > start) {
      key.push_back('/');
      key.append(p.substr(start, end - start));
    }
    start = end + 1;
  }
  if (key.empty()) key.push_back('/');
  return key;
}

// ---------------------------------------------------------------------------------------------
// Content type

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(),
                    s.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                      auto lower = [](char c) {
                        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
                      };
                      return lower(a) == lower(b);
                    });
}

bool is_html_whitespace(std::uint8_t b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// The HTML document starts of the MIME sniffing standard: after optional whitespace (and, here,
// an optional UTF-8 byte-order mark in front of it), one of these tags, matched without regard
// to ASCII case and followed by a space or ">".
bool looks_like_html(std::span<const std::uint8_t> body) {
  // clang-format off
  static constexpr std::string_view starts[] = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"};
  // clang-format on
  std::size_t i = 0;
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) i = 3;
  while (i < body.size() && is_html_whitespace(body[i])) ++i;
  for (std::string_view tag : starts) {
    if (body.size() - i < tag.size() + 1) continue;
    bool match = true;
    for (std::size_t k = 0; k < tag.size() && match; ++k) {
      std::uint8_t b = body[i + k];
      if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b - 'A' + 'a');
      match = b == static_cast<std::uint8_t>(tag[k]);
    }
    const std::uint8_t after = body[i + tag.size()];
    if (match && (after == ' ' || after == '>')) return true;
  }
  return false;
}

// The image signatures of the MIME sniffing standard, except BMP's "BM", which a script could
// well start with.
std::string_view sniff_image(std::span<const std::uint8_t> body) {
  auto starts_with = [&](std::string_view sig) {
    return body.size() >= sig.size() &&
           std::equal(sig.begin(), sig.end(), body.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  using namespace std::string_view_literals;
  if (starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with("GIF87a"sv) || starts_with("GIF89a"sv)) return "image/gif";
  if (starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with("\x00\x00\x01\x00"sv) || starts_with("\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (body.size() >= 14 && starts_with("RIFF"sv) &&
      std::string_view(reinterpret_cast<const char*>(body.data()) + 8, 6) == "WEBPVP")
    return "image/webp";
  return {};
}

std::string content_type_for(std::string_view p, std::span<const std::uint8_t> body) {
  if (ends_with_ci(p, ".svg")) return "image/svg+xml";
  if (looks_like_html(body)) return "text/html";
  if (std::string_view image = sniff_image(body); !image.empty()) return std::string(image);
  if (ends_with_ci(p, ".js") || ends_with_ci(p, ".mjs")) return "text/javascript";
  if (ends_with_ci(p, ".css")) return "text/css";
  if (ends_with_ci(p, ".html")) return "text/html";
  return "application/octet-stream";
}

}  // namespace

std::optional<std::vector<std::uint8_t>> asset_store::get(std::string_view key) const {
  for (const asset_entry& e : entries_)
    if (e.key == key) return decompress(e.stored);
  return std::nullopt;
}

std::vector<csp_hash> asset_store::hashes_for(std::string_view key) const {
  std::vector<csp_hash> out(global_.begin(), global_.end());
  for (const page_hashes& page : pages_)
    if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  return out;
}

asset_response resolve_asset(const asset_store& store, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::string p = utf8_sanitize(percent_decode(path));
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty())
    p = "index.html";
  else if (p.front() == '/')
    p.erase(0, 1);

  const std::string key = asset_key(p);
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 "/index.html"};
  for (const std::string& candidate : candidates) {
    if (auto body = store.get(candidate)) {
      asset_response r;
      r.content_type = content_type_for(p, *body);
      r.body = std::move(*body);
      return r;
    }
  }
  asset_response r;
  r.status = 500;
  const std::string text = "asset not found: " + p;
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace shell
