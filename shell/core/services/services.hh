// The shell's own page services: one plug-in per command area, built from command tables.
// Private to shell/core/services.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.hh"
#include "shell/core/call_args.hh"
#include "shell/core/context.hh"
#include "shell/core/engine.hh"
#include "shell/core/invoke.hh"
#include "shell/core/plugin.hh"

namespace shell::services {

// The shell's own version, reported by "plugin:app|shell_version".
inline constexpr std::string_view shell_version = "0.1.0";

// The window a call concerns when it names none and its caller's window is unknown.
inline constexpr std::string_view default_window = "main";

// One command: takes the arguments and the back end, answers a value or an error.
using command_fn = std::function<result<json>(const call_args&, engine_base&)>;

// A plug-in whose commands come from a table. Commands outside the table are left unanswered
// (the page gets "Command ... not found").
class table_service final : public plugin {
 public:
  using page_hook = std::function<void(std::string_view window)>;
  using event_hook = std::function<void(std::string_view window, std::string_view event,
                                        const json& payload, engine_base& engine)>;
  table_service(std::string area, std::map<std::string, command_fn, std::less<>> commands,
                page_hook on_page_replaced = nullptr, event_hook on_native_event = nullptr);
  std::string_view area() const override { return area_; }
  void handle(plugin_call&& call, engine_base& engine) override;
  void page_replaced(std::string_view window) override;
  void native_event(std::string_view window, std::string_view event, const json& payload,
                    engine_base& engine) override;

 private:
  std::string area_;
  std::map<std::string, command_fn, std::less<>> commands_;
  page_hook on_page_replaced_;
  event_hook on_native_event_;
};

// Objects that pages hold by resource id ("rid"), closed through "plugin:resources|close" or
// when the page of the window that made them is replaced.
class resource {
 public:
  virtual ~resource() = default;
};

class resource_table {
 public:
  // `window`: where the page that made it lives.
  std::uint32_t add(std::string window, std::shared_ptr<resource> r);
  std::shared_ptr<resource> get(std::uint32_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  bool close(std::uint32_t rid);
  // Closes every object made by a page of `window`.
  void close_window(std::string_view window);

 private:
  struct item {
    std::string window;
    std::shared_ptr<resource> object;
  };
  std::map<std::uint32_t, item> items_;
  std::uint32_t next_ = 1;
};

// Reads the resource id "rid" of a call.
result<std::uint32_t> resource_id(const call_args& args);
std::string invalid_rid_text(std::uint64_t rid);

// Lexical POSIX path operations ("/" separators, no file-system access).
namespace paths {
std::string basename(std::string_view path, std::string_view suffix = {});
std::string dirname(std::string_view path);
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
std::string join(const std::vector<std::string>& items);
std::string normalize(std::string_view path);
// Joins `items` onto `base` (an absolute path) and normalizes; no trailing '/' but for the root.
std::string resolve(std::string_view base, const std::vector<std::string>& items);
}  // namespace paths

std::unique_ptr<plugin> make_app_service(const context& ctx);
std::unique_ptr<plugin> make_event_service();
std::unique_ptr<plugin> make_window_service();
std::unique_ptr<plugin> make_webview_service();
std::unique_ptr<plugin> make_path_service(const context& ctx);
std::unique_ptr<plugin> make_resources_service(std::shared_ptr<resource_table> table);
std::unique_ptr<plugin> make_image_service(const std::shared_ptr<resource_table>& table);

}  // namespace shell::services
