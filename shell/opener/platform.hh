// What the opener asks of the operating system, and how the facility is put together with it.
// Each platform supplies make_system(); tests build the facility with a stand-in.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/base/result.hh"
#include "shell/core/plugin.hh"
#include "shell/opener/opener.hh"

namespace shell::opener {

// Called exactly once when a system operation has finished, on the event-loop thread. It may be
// called before the operation's function returns.
using completion = std::function<void(result<void>)>;

class system_interface {
 public:
  virtual ~system_interface() = default;
  // Hands `url` to the handler the user has set for its scheme. A failure carries the system's
  // own description.
  virtual void open_url(std::string_view url, completion done) = 0;
  // Opens `path` (absolute) with the handler the user has set for its type.
  virtual void open_path(const std::filesystem::path& path, completion done) = 0;
  // One file-manager window on `folder` with `items` (absolute paths directly inside it)
  // selected.
  virtual void reveal(const std::filesystem::path& folder,
                      const std::vector<std::filesystem::path>& items, completion done) = 0;
};

// The running system's implementation (GIO and D-Bus on Linux, the Windows shell on Windows).
std::unique_ptr<system_interface> make_system();

// The facility over a given system.
std::unique_ptr<plugin> init(options opts, std::unique_ptr<system_interface> system);

#ifdef _WIN32
// The Windows hooks. They run on the event-loop thread and finish before they return.
result<void> platform_open_url(std::string_view url);
result<void> platform_reveal(const std::filesystem::path& folder,
                             const std::vector<std::filesystem::path>& items);
#endif

}  // namespace shell::opener
