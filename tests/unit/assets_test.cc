/*
 * Checks how a request path becomes a status, a content type and a body, and what the store hands
 * out beside its files: script and style hashes and the window icon. Some tests run against the
 * store generated from the front-end folder; others build a small store with test_store, which
 * lets them plant broken streams and odd contents. The table-driven suites each pair a case struct
 * with a PrintTo overload and one test body. Expected values are worked out here by separate
 * means, such as OpenSSL digests and libpng pixels, so that the store is not checked against
 * itself.
 */
#include "shell/core/assets.hh"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/config.hh"

// The store generated from the real front-end folder (see assets.cmake).
namespace assets_fixture {
// A const object at namespace scope has internal linkage by default, so the generated definitions
// must be declared extern too, or these names do not link.
extern const shell::asset_store assets;
extern const shell::rgba_icon default_window_icon;
}  // namespace assets_fixture

namespace {

using bytes = std::vector<std::uint8_t>;

// Both values come from macros that the build must define as strings. They have to match what the
// store was generated with, since the tests rebuild the expected file contents from them.
const std::string frontend = ASSETS_TEST_FRONTEND;
const std::string chat_host = ASSETS_TEST_CHAT_HOST;

// Binary mode keeps CR LF pairs as they are on disk, which the script hash test relies on. A file
// that can't be opened fails the test but still yields an empty vector, so the caller carries on.
bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bytes to_bytes(std::string_view s) {
  return bytes(s.begin(), s.end());
}
std::string to_string(const bytes& b) {
  return std::string(b.begin(), b.end());
}

bytes brotli(std::string_view plain) {
  bytes out(BrotliEncoderMaxCompressedSize(plain.size()));
  // Goes in as the capacity of the buffer and comes back as the number of bytes written.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, plain.size(),
      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  // Without this cut the unused zero bytes would follow the stream, and a stream with trailing
  // bytes counts as absent.
  out.resize(size);
  return out;
}

// A small store built at run time: each file is compressed here, or given as raw stored bytes.
class test_store {
 public:
  test_store& add(std::string key, std::string_view plain) {
    return add_raw(std::move(key), brotli(plain));
  }
  // Key and bytes each get a heap object of their own, whose address stays the same when the
  // vectors grow. With plain vectors of strings, a reallocation would move the characters of short
  // keys, and an entry referring to them would dangle.
  test_store& add_raw(std::string key, bytes stored) {
    keys_.push_back(std::make_unique<std::string>(std::move(key)));
    data_.push_back(std::make_unique<bytes>(std::move(stored)));
    entries_.push_back({*keys_.back(), *data_.back()});
    return *this;
  }
  // Entries are passed in the order they were added, not sorted. Keep the builder alive as long as
  // the store, because the keys and bytes belong to the builder.
  shell::asset_store store(std::span<const shell::csp_hash> global = {},
                           std::span<const shell::page_hashes> pages = {}) const {
    return shell::asset_store(entries_, global, pages);
  }

 private:
  // The three vectors grow together in add_raw, so equal indexes belong to the same file. The
  // unique_ptr elements also make the class impossible to copy, so no copy can end up with entries
  // that refer to another builder's storage.
  std::vector<std::unique_ptr<std::string>> keys_;
  std::vector<std::unique_ptr<bytes>> data_;
  std::vector<shell::asset_entry> entries_;
};

std::string sha256_base64(const bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr), 1);
  // A SHA-256 digest has 32 bytes, which encode to 44 characters plus a terminating zero. Even the
  // longest digest OpenSSL allows, 64 bytes, needs only 89. The returned length leaves the zero
  // out.
  unsigned char b64[128];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------------------------
// The path P that a request names: with nothing in the store, the answer carries it in its text.

struct path_case {
  std::string_view path;
  // Written without the leading slash that the store's keys carry.
  std::string_view p;
};
// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const path_case& c, std::ostream* os) {
  *os << testing::PrintToString(c.path);
}

class ResolvedPath : public testing::TestWithParam<path_case> {};

// An empty store has no index page to fall back on either, so each path ends in the error answer
// and its text shows how the path was read.
TEST_P(ResolvedPath, IsNamedInTheNotFoundAnswer) {
  const shell::asset_store empty;
  shell::asset_response r = shell::resolve_asset(empty, GetParam().path);
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.content_type.empty());
  EXPECT_EQ(to_string(r.body), "asset not found: " + std::string(GetParam().p));
}

// The query or fragment is cut before percent-decoding, so "%3F" survives as a question mark. A
// "%" without two hex digits after it stays: in "/%%41" the first one is kept and "%41" becomes
// "A", giving "%A". Invalid UTF-8 yields one U+FFFD for each maximal subpart: "%ed%a0%80" gives
// three, as A0 may not follow ED, while the cut-off "%f0%9f%98" is one valid beginning and gives
// one.
INSTANTIATE_TEST_SUITE_P(
    Assets, ResolvedPath,
    testing::Values(path_case{"", "index.html"}, path_case{"/", "index.html"},
                    path_case{"/a/", "a"},
                    path_case{"/a//", "a/"},  // only one "/" goes at either end
                    path_case{"/a?b#c", "a"}, path_case{"/a#b?c", "a"},
                    path_case{"/a%3Fb", "a?b"},  // an encoded "?" is part of the path
                    path_case{"/%41%62", "Ab"}, path_case{"/%zz", "%zz"}, path_case{"/%4", "%4"},
                    path_case{"/%", "%"}, path_case{"/%%41", "%A"},
                    path_case{"/%c3%a9", "\xC3\xA9"},               // valid UTF-8 kept
                    path_case{"/%ff.html", "\uFFFD.html"},          // invalid byte
                    path_case{"/%e0%80x", "\uFFFD\uFFFDx"},         // overlong 3-byte lead
                    path_case{"/%f0%9f%98", "\uFFFD"},              // truncated sequence: one
                    path_case{"/%f0%9f%98x", "\uFFFDx"},            // maximal subpart
                    path_case{"/%ed%a0%80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
                    path_case{"/%c0%af", "\uFFFD\uFFFD"},           // overlong "/"
                    path_case{"/%f4%90%80%80", "\uFFFD\uFFFD\uFFFD\uFFFD"}));  // above U+10FFFF

// ---------------------------------------------------------------------------------------------
// Resolution against the store generated from the front-end folder.

struct served_case {
  std::string_view path;
  std::string_view key;  // the entry that answers
  std::string_view type;
};
void PrintTo(const served_case& c, std::ostream* os) {
  *os << testing::PrintToString(c.path);
}

class Served : public testing::TestWithParam<served_case> {};

TEST_P(Served, ByTheExpectedEntryAndType) {
  const served_case& c = GetParam();
  shell::asset_response r = shell::resolve_asset(assets_fixture::assets, c.path);
  auto expected = assets_fixture::assets.get(c.key);
  // Stops here if the table names a key that the store lacks, since the comparison below
  // dereferences the result.
  ASSERT_TRUE(expected.has_value()) << c.key;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, c.type);
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not the bytes of
  // two whole files.
  EXPECT_TRUE(r.body == *expected) << "served something other than " << c.key;
}

// A path that matches no entry still answers 200 with the index page, so a row naming
// "/index.html" often means "not found". "/index" gets there by having ".html" added, "/assets"
// because a folder name alone is no entry. Backslashes, encoded slashes and doubled slashes all
// lead to the same key as a single "/", but ".." is not resolved: "/assets/../main.js" does not
// reach main.js.
INSTANTIATE_TEST_SUITE_P(
    Assets, Served,
    testing::Values(
        served_case{"/", "/index.html", "text/html"}, served_case{"", "/index.html", "text/html"},
        served_case{"/index.html", "/index.html", "text/html"},
        served_case{"/main.js", "/main.js", "text/javascript"},
        served_case{"/main.js?v=2#top", "/main.js", "text/javascript"},
        served_case{"/main.js/", "/main.js", "text/javascript"},
        served_case{"/styles.css", "/styles.css", "text/css"},
        served_case{"/assets/javascript.svg", "/assets/javascript.svg", "image/svg+xml"},
        served_case{"/assets/shell-logo.svg", "/assets/shell-logo.svg", "image/svg+xml"},
        served_case{"/index", "/index.html", "text/html"},
        served_case{"/img/nope/x.png", "/index.html", "text/html"},
        served_case{"/assets", "/index.html", "text/html"},
        served_case{"/assets%2Fjavascript.svg", "/assets/javascript.svg", "image/svg+xml"},
        served_case{"/assets%2fjavascript.svg", "/assets/javascript.svg", "image/svg+xml"},
        served_case{"\\assets\\javascript.svg", "/assets/javascript.svg", "image/svg+xml"},
        served_case{"/assets%5Cshell-logo.svg", "/assets/shell-logo.svg", "image/svg+xml"},
        served_case{"//assets//shell-logo.svg", "/assets/shell-logo.svg", "image/svg+xml"},
        served_case{"/assets/../main.js", "/index.html", "text/html"},  // no dot segments
        served_case{"/MAIN.JS", "/index.html", "text/html"},            // keys are case-sensitive
        served_case{"/%zz", "/index.html", "text/html"},
        served_case{"/%4", "/index.html", "text/html"},
        served_case{"/%ff.html", "/index.html", "text/html"}));

TEST(Assets, StoreHoldsTheFrontEndFiles) {
  // The full list in byte order. The comparison below covers order as well as content, so a file
  // added to the front end has to be added here at its sorted place.
  const std::vector<std::string> keys = {"/assets/javascript.svg",
                                         "/assets/shell-logo.svg",
                                         "/index.html",
                                         "/main.js",
                                         "/settings.css",
                                         "/settings.html",
                                         "/settings.js",
                                         "/stopped.html",
                                         "/styles.css"};
  std::vector<std::string> stored;
  for (const shell::asset_entry& e : assets_fixture::assets.entries()) stored.emplace_back(e.key);
  EXPECT_EQ(stored, keys);

  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // Each key begins with "/", so joining it to the folder gives the path of the source file.
    std::string source = to_string(read_file(frontend + key));
    if (key == "/index.html" || key == "/stopped.html") {
      // The chat host is written into the pages at build time, wherever they name it.
      const std::string placeholder = "@MOVRA_CHAT_HOST@";
      // Makes sure the replacement has something to do; a page that lost its placeholder would
      // otherwise pass unnoticed.
      ASSERT_EQ(source.find(placeholder) != std::string::npos, true);
      // The search restarts from the beginning each time, so the loop ends only if the chat host
      // does not itself contain the placeholder.
      for (std::size_t at; (at = source.find(placeholder)) != std::string::npos;)
        source.replace(at, placeholder.size(), chat_host);
    }
    auto plain = assets_fixture::assets.get(key);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(to_string(*plain), source);
  }
}

// ---------------------------------------------------------------------------------------------
// Streams that do not decompress count as absent.

TEST(Assets, BrokenStreamsAreAbsent) {
  const bytes good = brotli("<p>hello, this is a page</p>");
  // Two bytes short, so the decoder runs out of input before the end of the stream.
  bytes truncated(good.begin(), good.end() - 2);
  bytes trailing = good;
  // The stream is whole here and decodes to the full page, but one byte is left over. Reaching the
  // end of the stream is therefore not enough; the input must be used up as well.
  trailing.push_back(0x00);
  test_store t;
  t.add_raw("/good", good)
      .add_raw("/truncated", truncated)
      .add_raw("/trailing", trailing)
      .add_raw("/garbage", to_bytes("this is not brotli at all"))
      .add_raw("/empty", {});
  const shell::asset_store s = t.store();
  ASSERT_TRUE(s.get("/good").has_value());
  EXPECT_EQ(to_string(*s.get("/good")), "<p>hello, this is a page</p>");
  // "/absent" was never added, which shows that a broken entry and a missing key give the same
  // result. "/empty" fails because even an empty file compresses to at least one byte.
  for (std::string_view key : {"/truncated", "/trailing", "/garbage", "/empty", "/absent"})
    EXPECT_FALSE(s.get(key).has_value()) << key;
}

TEST(Assets, LargeFileDecompressesWhole) {
  std::string big;
  // The multiplier varies the numbers (0, 7919, 5831, ...), which repeat only after 10007 lines.
  // About 30,000 lines are needed, so the product stays near 240 million and fits an int. Output
  // this long shows up a decoder that returns only its first chunk.
  for (int i = 0; big.size() < 300'000; ++i)
    big += "line " + std::to_string(i * 7919 % 10007) + "\n";
  test_store t;
  t.add("/big.txt", big);
  auto plain = t.store().get("/big.txt");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(to_string(*plain), big);
}

TEST(Assets, CorruptEntryFallsThroughTheChain) {
  const std::string page = "<!doctype html><p>x</p>";
  test_store t;
  // The exact key exists but does not decompress, so the lookup moves on to the key with ".html"
  // added. The index page is there to make a fall that goes too far visible.
  t.add_raw("/x", to_bytes("corrupt")).add("/x.html", page).add("/index.html", "<html>home");
  shell::asset_response r = shell::resolve_asset(t.store(), "/x");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(to_string(r.body), page);
  EXPECT_EQ(r.content_type, "text/html");
}

TEST(Assets, FolderFallsBackToItsIndexPage) {
  test_store t;
  t.add("/docs/index.html", "<html>docs").add("/index.html", "<html>home");
  EXPECT_EQ(to_string(shell::resolve_asset(t.store(), "/docs/").body), "<html>docs");
  // A miss inside a folder goes to the index page at the root, not to the one of that folder.
  EXPECT_EQ(to_string(shell::resolve_asset(t.store(), "/docs/nope").body), "<html>home");
}

TEST(Assets, WithoutIndexPageNotFoundIs500) {
  test_store t;
  // With a corrupt index page the last fallback is absent too. The error names the path without
  // its query, and the intact "/a.js" is still served from the same store.
  t.add("/a.js", "let a;").add_raw("/index.html", to_bytes("corrupt"));
  shell::asset_response r = shell::resolve_asset(t.store(), "/img/nope.png?x=1");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(to_string(r.body), "asset not found: img/nope.png");
  EXPECT_EQ(shell::resolve_asset(t.store(), "/a.js").status, 200);
}

// ---------------------------------------------------------------------------------------------
// Content type: ".svg" first, then the leading bytes, then the extension.

struct type_case {
  std::string_view key;
  std::string_view contents;
  std::string_view type;
};
void PrintTo(const type_case& c, std::ostream* os) {
  *os << testing::PrintToString(c.key) << " holding " << testing::PrintToString(c.contents);
}

class ContentType : public testing::TestWithParam<type_case> {};

// The key doubles as the request path, so keys in the table must hold nothing that path handling
// would change, such as "?" or "%".
TEST_P(ContentType, FollowsPathThenContentsThenExtension) {
  const type_case& c = GetParam();
  test_store t;
  t.add(std::string(c.key), c.contents);
  shell::asset_response r = shell::resolve_asset(t.store(), c.key);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, c.type);
}

using namespace std::string_view_literals;

// Leading white space and a byte-order mark are skipped and tag names match in either case. A name
// must be followed by a tag end, so "<htmlx>" and a bare "<html" do not count. "BM = 1;" starts
// with the two bytes of a BMP signature and still goes by its extension. The PNG row needs the sv
// suffix: its literal contains zero bytes, and a conversion from a plain char pointer would stop
// at the first.
INSTANTIATE_TEST_SUITE_P(
    Assets, ContentType,
    testing::Values(type_case{"/a.svg", "<!doctype html><p>", "image/svg+xml"},
                    type_case{"/a.js", "<!DOCTYPE HTML>\n<p>", "text/html"},  // the contents win
                    type_case{"/a.txt", " \r\n\t<HtMl lang=en>", "text/html"},
                    type_case{"/a", "\xEF\xBB\xBF<head>", "text/html"},  // byte-order mark
                    type_case{"/a", "<!-- note -->", "text/html"},
                    type_case{"/a", "<script>", "text/html"},
                    type_case{"/a", "<htmlx>",
                              "application/octet-stream"},  // no tag end after the name
                    type_case{"/a", "<html", "application/octet-stream"},  // nor at the very end
                    type_case{"/a.js", "const x = '<html>';", "text/javascript"},
                    type_case{"/a.mjs", "export {}", "text/javascript"},
                    type_case{"/a.css", "p { color: red }", "text/css"},
                    type_case{"/a.html", "plain words", "text/html"},
                    type_case{"/a.json", "{}", "application/octet-stream"},
                    type_case{"/a.bin", "\x89PNG\r\n\x1a\n\0\0"sv, "image/png"},
                    type_case{"/a.js", "BM = 1;", "text/javascript"},
                    type_case{"/a", "", "application/octet-stream"}));

// ---------------------------------------------------------------------------------------------
// Hashes

TEST(Assets, ScriptHashIsOfTheTextWithLfLineEnds) {
  const bytes source = read_file(frontend + "/main.js");
  bytes lf;
  // Drops a CR only when an LF follows: "a\r\nb\rc" becomes "a\nb\rc". The bounds check keeps a CR
  // that is the very last byte.
  for (std::size_t i = 0; i < source.size(); ++i)
    if (!(source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n'))
      lf.push_back(source[i]);
  // If the file had only LF line ends, both digests below would be equal and the two checks would
  // contradict each other.
  ASSERT_NE(lf.size(), source.size()) << "main.js has no CR LF line ends";

  // One script hash for each script file of the front end (main.js, settings.js), on every page.
  const std::vector<shell::csp_hash> hashes = assets_fixture::assets.hashes_for("/index.html");
  ASSERT_EQ(hashes.size(), 2u);
  std::vector<std::string> sources;
  for (const auto& h : hashes) {
    EXPECT_EQ(h.type, shell::csp_hash::kind::script);
    sources.emplace_back(h.source);
  }
  // A source is stored as it appears in a policy, with the single quotes as part of the text.
  EXPECT_NE(std::find(sources.begin(), sources.end(), "'sha256-" + sha256_base64(lf) + "'"),
            sources.end());
  // The hash of the file as it lies on disk must not appear.
  EXPECT_EQ(std::find(sources.begin(), sources.end(), "'sha256-" + sha256_base64(source) + "'"),
            sources.end());
  // A key that is not a page gets the same global hashes.
  EXPECT_EQ(assets_fixture::assets.hashes_for("/main.js").size(), 2u);
}

TEST(Assets, PageHashesFollowTheGlobalOnes) {
  // The arrays are declared before the store, so they outlive it.
  const shell::csp_hash global[] = {{shell::csp_hash::kind::script, "'sha256-g'"}};
  const shell::csp_hash page[] = {{shell::csp_hash::kind::style, "'sha256-p'"}};
  const shell::page_hashes pages[] = {{"/a.html", page}};
  const shell::asset_store s({}, global, pages);
  std::vector<shell::csp_hash> a = s.hashes_for("/a.html");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].source, "'sha256-g'");
  EXPECT_EQ(a[1].source, "'sha256-p'");
  EXPECT_EQ(a[1].type, shell::csp_hash::kind::style);
  // A page without an entry of its own gets the global hash alone.
  EXPECT_EQ(s.hashes_for("/b.html").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Icon: the RGBA pixels of the 32 x 32 PNG, decoded here with libpng's low-level reader.

bytes decode_png_rgba(const std::string& path, png_uint_32& width, png_uint_32& height) {
  // Returns an empty vector when the file can't be opened, and leaves width and height as the
  // caller set them.
  bytes rgba;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return rgba;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  // libpng reports an error by jumping back to this point with a non-zero result, which is why the
  // calls below show no error handling.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return {};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  // These requests must come after the header is read and before png_read_update_info. Together
  // they bring palette, grey, 16-bit and opaque images to the same four bytes per pixel that the
  // buffer size assumes; the 0xFF alpha is added only where the image has none.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  rgba.resize(std::size_t{width} * height * 4);
  // The row pointers lead into rgba, so it must not be resized from here on. With a width of 32,
  // row 1 starts at byte 128.
  for (png_uint_32 y = 0; y < height; ++y) rows.push_back(rgba.data() + std::size_t{y} * width * 4);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return rgba;
}

TEST(Assets, WindowIconIsThe32PixelPng) {
  // The zeros matter: if the icon can't be opened they stay, and the width check stops the test.
  png_uint_32 width = 0, height = 0;
  const bytes expected = decode_png_rgba(ASSETS_TEST_ICON, width, height);
  ASSERT_EQ(width, 32u);
  ASSERT_EQ(height, 32u);
  ASSERT_EQ(expected.size(), 4096u);
  const shell::rgba_icon& icon = assets_fixture::default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  EXPECT_TRUE(bytes(icon.rgba.begin(), icon.rgba.end()) == expected);
}

}  // namespace
