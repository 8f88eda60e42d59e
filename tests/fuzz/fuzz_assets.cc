// Asset resolution of a built-in-origin request path (the path as the engine hands it over, query
// and fragment included) against the program's own asset store.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "native/src/lib/generated.hh"
#include "tests/fuzz/fuzz_check.hh"

namespace {

// The plain contents of every built-in file.
const std::vector<std::vector<std::uint8_t>>& plain_files() {
  static const auto files = [] {
    std::vector<std::vector<std::uint8_t>> out;
    for (const shell::asset_entry& e : movra::generated::assets.entries()) {
      auto body = movra::generated::assets.get(e.key);
      FUZZ_CHECK(body.has_value(), "built-in file does not decompress: " + std::string(e.key));
      out.push_back(std::move(*body));
    }
    return out;
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::set<std::string, std::less<>> types = {
      "text/html", "text/javascript", "text/css", "image/svg+xml", "application/octet-stream"};
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const shell::asset_response r = shell::resolve_asset(movra::generated::assets, path);

  // "/index.html" is always there, so every request is answered with one of the files.
  FUZZ_CHECK(r.status == 200, "status " + std::to_string(r.status));
  FUZZ_CHECK(types.count(r.content_type), "content type " + r.content_type);
  bool known = false;
  for (const auto& file : plain_files()) known = known || file == r.body;
  FUZZ_CHECK(known, "the answer is none of the built-in files");
  return 0;
}
