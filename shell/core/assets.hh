// The asset store: built-in files kept brotli-compressed in constant tables generated at build
// time, and the resolution of a built-in-origin request to one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct asset_entry {
  std::string_view key;                  // "/index.html"
  std::span<const std::uint8_t> stored;  // brotli stream
};

struct csp_hash {
  enum class kind : std::uint8_t { script, style };
  kind type;
  std::string_view source;  // "'sha256-...'"
};

struct page_hashes {
  std::string_view key;
  std::span<const csp_hash> hashes;
};

// Read-only view over generated constant tables; costs nothing to construct or copy.
class asset_store {
 public:
  constexpr asset_store() = default;
  constexpr asset_store(std::span<const asset_entry> entries, std::span<const csp_hash> global,
                        std::span<const page_hashes> pages)
      : entries_(entries), global_(global), pages_(pages) {}

  // The file's plain bytes in a new buffer, or nothing when the key is absent or its stream does
  // not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // The global hash list followed by the page's own entries, if any.
  std::vector<csp_hash> hashes_for(std::string_view key) const;

  std::span<const asset_entry> entries() const { return entries_; }

 private:
  std::span<const asset_entry> entries_;
  std::span<const csp_hash> global_;
  std::span<const page_hashes> pages_;
};

struct asset_response {
  int status = 200;
  std::string content_type;  // empty on failure
  std::vector<std::uint8_t> body;
};

// Answers a request for `path` (the path of a built-in-origin address; query and fragment, if
// present, are ignored). Falls back along key, key + ".html", key + "/index.html", "/index.html";
// when nothing answers: status 500 with "asset not found: " + P as a text body.
asset_response resolve_asset(const asset_store& store, std::string_view path);

}  // namespace shell
