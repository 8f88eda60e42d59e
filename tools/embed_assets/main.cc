// embed_assets: turns a front-end folder and the 32 x 32 application icon into a C++ source file
// of constant tables (an asset store of brotli streams, the script hash list and the raw icon).
//
//   embed_assets --frontend DIR --out FILE.cc --namespace NS --icon PNG32
//                [--substitute NAME=VALUE]...
//
// Every regular file below DIR becomes one entry whose key is its path below DIR with a leading
// "/". In text files (.html .htm .js .mjs .css .svg) each NAME is replaced by its VALUE before
// compression; a NAME that occurs in no file is an error. Each script file (.js .mjs) gets a
// CSP source "'sha256-...'" over its text with CR LF turned into LF. The icon is decoded to
// 4,096 bytes of straight RGBA. Beside FILE.cc goes FILE.cc.txt: one line per key with stored
// and plain sizes.
//
// The output depends only on the inputs (sorted walk, no time stamps or absolute paths), and
// defines nothing that needs a dynamic initialiser.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;

struct options {
  fs::path frontend;
  fs::path out;
  std::string ns;
  fs::path icon;
  std::vector<std::pair<std::string, std::string>> substitutions;
};

struct file_entry {
  std::string key;
  fs::path source;
  bytes plain;
  bytes stored;
  bool script = false;
};

constexpr std::uint32_t icon_side = 32;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  std::exit(1);
}

void usage_error(const std::string& message) {
  die(message +
      "\nusage: embed_assets --frontend DIR --out FILE.cc --namespace NS --icon PNG32 "
      "[--substitute NAME=VALUE]...");
}

bool valid_namespace(std::string_view ns) {
  // One or more identifiers joined by "::".
  if (ns.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = ns.find("::", start);
    std::string_view part = ns.substr(start, end == std::string_view::npos ? ns.npos : end - start);
    if (part.empty() || (part[0] >= '0' && part[0] <= '9')) return false;
    for (char c : part)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
        return false;
    if (end == std::string_view::npos) return true;
    start = end + 2;
  }
}

options parse_args(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--frontend")
      o.frontend = value();
    else if (arg == "--out")
      o.out = value();
    else if (arg == "--namespace")
      o.ns = value();
    else if (arg == "--icon")
      o.icon = value();
    else if (arg == "--substitute") {
      std::string s = value();
      std::size_t eq = s.find('=');
      if (eq == std::string::npos || eq == 0)
        usage_error("--substitute wants NAME=VALUE, got " + s);
      o.substitutions.emplace_back(s.substr(0, eq), s.substr(eq + 1));
    } else {
      usage_error("unknown argument " + std::string(arg));
    }
  }
  if (o.frontend.empty()) usage_error("--frontend is missing");
  // "DIR/" and "DIR" name the same folder; keys are made relative to it.
  o.frontend = o.frontend.lexically_normal();
  if (!o.frontend.has_filename() && o.frontend.has_relative_path())
    o.frontend = o.frontend.parent_path();
  if (o.out.empty()) usage_error("--out is missing");
  if (o.icon.empty()) usage_error("--icon is missing");
  if (!valid_namespace(o.ns))
    usage_error("--namespace wants a C++ namespace name, got '" + o.ns + "'");
  return o;
}

bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) die("cannot read " + path.string());
  return data;
}

bool has_extension(const std::string& key, std::initializer_list<std::string_view> exts) {
  for (std::string_view ext : exts)
    if (key.size() > ext.size() && key.ends_with(ext)) return true;
  return false;
}

bool is_text(const std::string& key) {
  return has_extension(key, {".html", ".htm", ".js", ".mjs", ".css", ".svg"});
}

bool is_script(const std::string& key) {
  return has_extension(key, {".js", ".mjs"});
}

// Replaces every occurrence of `name` by `value`; returns how many there were.
std::size_t substitute(bytes& data, std::string_view name, std::string_view value) {
  bytes out;
  out.reserve(data.size());
  std::size_t count = 0;
  auto it = data.begin();
  for (;;) {
    auto hit = std::search(it, data.end(), name.begin(), name.end(), [](std::uint8_t a, char b) {
      return a == static_cast<std::uint8_t>(b);
    });
    out.insert(out.end(), it, hit);
    if (hit == data.end()) break;
    out.insert(out.end(), value.begin(), value.end());
    it = hit + static_cast<std::ptrdiff_t>(name.size());
    ++count;
  }
  data = std::move(out);
  return count;
}

// Brotli at the highest quality with the largest standard window.
bytes compress(const bytes& plain, bool text) {
  bytes out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, plain.size(),
                             plain.data(), &size, out.data()))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

// The CSP source "'sha256-<base64>'" of a script's text, with CR LF turned into LF.
std::string script_hash(const bytes& plain) {
  bytes text;
  text.reserve(plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n') continue;
    text.push_back(plain[i]);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &digest_len, EVP_sha256(), nullptr) != 1)
    die("SHA-256 failed");
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int b64_len = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_len));
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(b64_len)) + "'";
}

bytes decode_icon(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string name = path.string();
  if (!png_image_begin_read_from_file(&image, name.c_str()))
    die("cannot read icon " + name + ": " + image.message);
  if (image.width != icon_side || image.height != icon_side) {
    std::string size = std::to_string(image.width) + " x " + std::to_string(image.height);
    png_image_free(&image);
    die("icon " + name + " is " + size + " pixels, not 32 x 32");
  }
  image.format = PNG_FORMAT_RGBA;
  bytes rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    die("cannot decode icon " + name + ": " + image.message);
  if (rgba.size() != icon_side * icon_side * 4) die("icon " + name + " decoded to the wrong size");
  return rgba;
}

std::vector<file_entry> collect(const options& o) {
  std::error_code ec;
  if (!fs::is_directory(o.frontend, ec))
    die("front-end folder " + o.frontend.string() + " is missing");

  std::vector<file_entry> files;
  fs::recursive_directory_iterator it(o.frontend, ec), end;
  if (ec) die("cannot list " + o.frontend.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) die("cannot list " + o.frontend.string() + ": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    std::string key = "/" + it->path().lexically_relative(o.frontend).generic_string();
    if (key.find('\\') != std::string::npos)
      die("file name with a backslash cannot be served (\"\\\" separates asset paths): " + key);
    files.push_back({std::move(key), it->path(), {}, {}, false});
  }
  if (ec) die("cannot list " + o.frontend.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const file_entry& a, const file_entry& b) { return a.key < b.key; });

  std::map<std::string, std::size_t> hits;
  for (const auto& [name, value] : o.substitutions) hits[name] = 0;
  for (file_entry& f : files) {
    f.plain = read_file(f.source);
    if (is_text(f.key))
      for (const auto& [name, value] : o.substitutions)
        hits[name] += substitute(f.plain, name, value);
    f.script = is_script(f.key);
    f.stored = compress(f.plain, is_text(f.key));
  }
  for (const auto& [name, count] : hits)
    if (count == 0)
      die("--substitute " + name + ": the name occurs in no text file of " + o.frontend.string());
  return files;
}

// A C++ string literal for `s`: printable ASCII as it is, everything else as octal escapes
// (which, unlike hex escapes, cannot swallow a following character).
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

void write_bytes(std::ostream& os, const std::string& name, const bytes& data) {
  os << "constexpr std::array<std::uint8_t, " << data.size() << "> " << name << " = {";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 16 == 0) os << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", data[i]);
    os << buf;
  }
  os << "\n};\n\n";
}

std::string generate(const options& o, const std::vector<file_entry>& files, const bytes& icon) {
  std::ostringstream os;
  os << "// Generated by embed_assets: the built-in files (brotli), their script hashes and the\n"
        "// default window icon. Do not edit; edit the front-end folder instead.\n"
        "#include <array>\n"
        "#include <cstdint>\n\n"
        "#include \"shell/core/assets.hh\"\n"
        "#include \"shell/core/config.hh\"\n\n"
     << "namespace " << o.ns << " {\n\n"
     << "extern const shell::asset_store assets;\n"
        "extern const shell::rgba_icon default_window_icon;\n\n"
        "namespace {\n\n";

  for (std::size_t i = 0; i < files.size(); ++i) {
    os << "// " << files[i].key << ": " << files[i].stored.size() << " bytes stored, "
       << files[i].plain.size() << " plain\n";
    write_bytes(os, "file_" + std::to_string(i), files[i].stored);
  }

  os << "constexpr std::array<shell::asset_entry, " << files.size() << "> entries = {{\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    os << "    {" << literal(files[i].key) << ", file_" << i << "},\n";
  os << "}};\n\n";

  std::vector<std::string> hashes;
  for (const file_entry& f : files)
    if (f.script) hashes.push_back(script_hash(f.plain));
  os << "constexpr std::array<shell::csp_hash, " << hashes.size() << "> script_hashes = {{\n";
  for (const std::string& h : hashes)
    os << "    {shell::csp_hash::kind::script, " << literal(h) << "},\n";
  os << "}};\n\n"
     << "constexpr std::array<shell::page_hashes, 0> page_hash_table{};\n\n";

  write_bytes(os, "icon_rgba", icon);

  os << "}  // namespace\n\n"
     << "constexpr shell::asset_store assets(entries, script_hashes, page_hash_table);\n"
     << "constexpr shell::rgba_icon default_window_icon{icon_rgba, " << icon_side << ", "
     << icon_side << "};\n\n"
     << "}  // namespace " << o.ns << "\n";
  return os.str();
}

std::string sizes_listing(const std::vector<file_entry>& files) {
  std::ostringstream os;
  std::size_t stored = 0, plain = 0;
  os << "key\tstored\tplain\n";
  for (const file_entry& f : files) {
    os << f.key << '\t' << f.stored.size() << '\t' << f.plain.size() << '\n';
    stored += f.stored.size();
    plain += f.plain.size();
  }
  os << "total\t" << stored << '\t' << plain << '\n';
  return os.str();
}

// Writes next to the target and renames, so that an interrupted run leaves no half file.
void write_text(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) die("cannot write " + tmp.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) die("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) die("cannot write " + path.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const options o = parse_args(argc, argv);
    const bytes icon = decode_icon(o.icon);
    const std::vector<file_entry> files = collect(o);
    write_text(o.out, generate(o, files, icon));
    fs::path listing = o.out;
    listing += ".txt";
    write_text(listing, sizes_listing(files));
    std::size_t stored = 0, plain = 0;
    for (const file_entry& f : files) {
      stored += f.stored.size();
      plain += f.plain.size();
    }
    std::printf("embed_assets: %zu files, %zu bytes stored for %zu plain\n", files.size(), stored,
                plain);
    return 0;
  } catch (const std::exception& e) {
    die(e.what());
  }
}
