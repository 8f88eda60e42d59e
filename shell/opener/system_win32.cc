// The Windows system side over the Windows hooks, which finish before they return.
#include <string>

#include "shell/opener/platform.hh"

namespace shell::opener {
namespace {

namespace fs = std::filesystem;

class win32_system final : public system_interface {
 public:
  void open_url(std::string_view url, completion done) override { done(platform_open_url(url)); }

  // The shell opens a file path with its type's default handler just as it opens a URL.
  void open_path(const fs::path& path, completion done) override {
    const std::u8string text = path.u8string();
    done(platform_open_url(std::string(text.begin(), text.end())));
  }

  void reveal(const fs::path& folder, const std::vector<fs::path>& items,
              completion done) override {
    done(platform_reveal(folder, items));
  }
};

}  // namespace

std::unique_ptr<system_interface> make_system() {
  return std::make_unique<win32_system>();
}

}  // namespace shell::opener
