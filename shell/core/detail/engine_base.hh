// The back-end interface. Each back end (GTK/WebKitGTK, Win32/WebView2) derives from engine_base
// and implements the protected *_impl hooks; everything platform-free about windows, the bridge
// and the built-in origin lives in the core and calls through the public methods.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/assets.hh"
#include "shell/core/config.hh"
#include "shell/core/result.hh"

namespace shell {

// What the back end asks of the core.
class engine_host {
 public:
  virtual ~engine_host() = default;
  // A request of a web view for a built-in-origin address; `path` is the URL's path (query and
  // fragment may follow).
  virtual asset_response serve(std::string_view path) = 0;
  // One bridge message from a frame. `frame_origin` and `frame_url` were read by the engine's
  // isolated script world from the calling frame itself; `body` is the page's message text.
  // `reply` must be called exactly once with the reply text (a JSON document).
  virtual void on_message(std::string_view window_label, std::string_view frame_origin,
                          std::string_view frame_url, std::string_view body,
                          std::function<void(std::string)> reply) = 0;
  // The top-level page of a window has been replaced: a navigation or reload committed.
  virtual void on_page_replaced(std::string_view window_label) = 0;
};

struct physical_rect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct monitor_info {
  std::string name;
  physical_rect bounds;
  physical_rect work_area;
  double scale_factor = 1.0;
};

struct window_state {
  std::string title;
  physical_rect inner;  // client area, in physical pixels
  physical_rect outer;  // with decorations, in physical pixels
  double scale_factor = 1.0;
  bool focused = false, maximized = false, minimized = false, fullscreen = false, visible = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool always_on_top = false, enabled = true;
  std::optional<theme> current_theme;
};

struct webview_options {
  const window_record* record = nullptr;
  std::filesystem::path data_dir;              // persistent profile
  std::filesystem::path cache_dir;             // engine caches
  std::vector<std::string_view> page_scripts;  // page world, document start, all frames
  rgba_icon icon;
};

class engine_base {
 public:
  virtual ~engine_base() = default;

  void set_host(engine_host* host) { host_ = host; }

  result<void> open_window(const webview_options& options) { return open_window_impl(options); }
  // Runs the event loop until the last window has closed; returns the exit status.
  int run() { return run_impl(); }
  void quit() { quit_impl(); }

  // Built-in origin: scheme and host under which the asset store is served.
  std::string builtin_url(std::string_view path) const {
    return std::string(builtin_scheme()) + "://" + std::string(builtin_host()) + "/" +
           std::string(path);
  }
  virtual std::string_view builtin_scheme() const = 0;
  virtual std::string_view builtin_host() const = 0;
  // True when `origin_or_url` names the built-in origin of this back end.
  bool is_builtin(std::string_view origin_or_url) const;

  // Window queries and actions for the shell's page services.
  std::optional<window_state> window(std::string_view label) { return window_impl(label); }
  std::vector<std::string> window_labels() { return window_labels_impl(); }
  std::vector<monitor_info> monitors() { return monitors_impl(); }
  std::optional<monitor_info> primary_monitor() { return primary_monitor_impl(); }
  std::optional<monitor_info> monitor_of(std::string_view label) { return monitor_of_impl(label); }
  std::optional<std::pair<double, double>> cursor_position() { return cursor_position_impl(); }
  result<void> toggle_maximize(std::string_view label) { return toggle_maximize_impl(label); }
  result<void> toggle_devtools(std::string_view label) { return toggle_devtools_impl(label); }
  // Delivers a text to every frame's page world of the window as a push message
  // (the core page API hands it to its listeners).
  void push_to_pages(std::string_view label, std::string_view message) {
    push_to_pages_impl(label, message);
  }
  // Folders of the platform, for the path services ("data", "cache", "home", ...).
  std::optional<std::filesystem::path> known_folder(std::string_view name) {
    return known_folder_impl(name);
  }

 protected:
  engine_host* host() const { return host_; }

  virtual result<void> open_window_impl(const webview_options& options) = 0;
  virtual int run_impl() = 0;
  virtual void quit_impl() = 0;
  virtual std::optional<window_state> window_impl(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels_impl() = 0;
  virtual std::vector<monitor_info> monitors_impl() = 0;
  virtual std::optional<monitor_info> primary_monitor_impl() = 0;
  virtual std::optional<monitor_info> monitor_of_impl(std::string_view label) = 0;
  virtual std::optional<std::pair<double, double>> cursor_position_impl() = 0;
  virtual result<void> toggle_maximize_impl(std::string_view label) = 0;
  virtual result<void> toggle_devtools_impl(std::string_view label) = 0;
  virtual void push_to_pages_impl(std::string_view label, std::string_view message) = 0;
  virtual std::optional<std::filesystem::path> known_folder_impl(std::string_view name) = 0;

 private:
  engine_host* host_ = nullptr;
};

// Made by the back end chosen at build time. Creates the event loop on the calling thread.
result<std::unique_ptr<engine_base>> make_engine();

// The script pair that carries page calls into the engine's isolated world and back. The page
// half is the global page API; the private half runs in the isolated world.
extern const std::string_view core_page_api_script;
extern const std::string_view bridge_world_script;

}  // namespace shell
