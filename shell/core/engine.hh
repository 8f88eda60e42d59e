// The back-end interface. Each back end (GTK/WebKitGTK, Win32/WebView2) derives from engine_base
// and implements the protected *_impl hooks; everything platform-free about windows, the bridge
// and the built-in origin lives in the core and calls through the public methods.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.hh"
#include "shell/core/assets.hh"
#include "shell/core/bridge/pipeline.hh"
#include "shell/core/bridge/protocol.hh"
#include "shell/core/bridge/threads.hh"
#include "shell/core/config.hh"
#include "shell/core/engine_host.hh"
#include "shell/core/preferences.hh"
#include "shell/core/site_permissions.hh"
#include "shell/core/unread.hh"

namespace shell {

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

// One stored answer of a site, as the settings page lists it.
struct site_permission_entry {
  std::string origin;      // "https://chat.example"
  std::string permission;  // "notifications", "camera", ...
  site_answer answer = site_answer::allow;
  friend bool operator==(const site_permission_entry&, const site_permission_entry&) = default;
};

// Whether the program can keep running in the background with a tray icon here.
struct background_support {
  bool available = false;
  std::string reason;  // why not, for the settings page ("no tray ...")
};

template <class T>
using done_fn = std::function<void(result<T>)>;

struct webview_options {
  const window_record* record = nullptr;
  // The place the window was left in (preferences), already pulled onto a present monitor; it
  // takes the place of the record's position and size.
  std::optional<window_place> place;
  double zoom = 1.0;                           // the page's zoom
  std::filesystem::path data_dir;              // persistent profile
  std::filesystem::path cache_dir;             // engine caches
  std::vector<std::string_view> page_scripts;  // page world, document start, all frames
  rgba_icon icon;
};

// One open window as the core knows it. A back end derives its own window type from this and
// keeps the native handles there; the core owns every window through the table below.
class window_base {
 public:
  explicit window_base(std::string label) : label_(std::move(label)) {}
  virtual ~window_base() = default;
  window_base(const window_base&) = delete;
  window_base& operator=(const window_base&) = delete;

  const std::string& label() const { return label_; }
  // The title its record gives it, before any unread count.
  const std::string& base_title() const { return base_title_; }
  // Its top-level page's unread count (unread.hh).
  page_unread& unread() { return unread_; }
  const page_unread& unread() const { return unread_; }

 private:
  friend class engine_base;
  std::string label_;
  std::string base_title_;
  page_unread unread_;
};

// What changed when a window's unread count changed, for the back end to show.
struct unread_change {
  std::string title;     // the window's new title ("(3) Movra")
  unread_badge window;   // the window's count (a taskbar button's overlay)
  unread_badge program;  // every window's together (a dock's launcher)
  bool rose = false;     // the user has more to read than before: ask for attention
};

class engine_base {
 public:
  // `ui` is the back end's way to its event loop's thread (bridge/threads.hh).
  explicit engine_base(std::shared_ptr<bridge::ui_thread> ui,
                       std::shared_ptr<bridge::worker> work = bridge::process_worker());
  virtual ~engine_base() = default;

  void set_host(engine_host* host) {
    host_ = host;
    bridge_.set_host(host);
  }

  // Runs `job` on the event loop's thread, after the jobs posted before it; from any thread.
  void dispatch(std::function<void()> job) { bridge_.ui()->post(std::move(job)); }
  // Runs `job` once on the event loop's thread, `delay` from now; on that thread.
  void arm_timer(std::chrono::seconds delay, std::function<void()> job) {
    bridge_.ui()->after(delay, std::move(job));
  }

  // The page bridge's entries: a back end hands up what a document posted, with the sender the
  // engine names and the way back to it, and the core does the rest (bridge/pipeline.hh).
  bridge::pipeline& bridge() { return bridge_; }

  // Opens a window from its record; labels are unique.
  result<void> open_window(const webview_options& options);
  // Runs the event loop until the last window has closed; returns the exit status.
  int run() { return windows_.empty() ? 0 : run_impl(); }
  // Brings every window to the front (a later start on the same profile asks for it).
  void present_windows() { present_windows_impl(); }
  // Closes every window as its close button would.
  void close_windows() { close_windows_impl(); }

  // Built-in origin: scheme and host under which the asset store is served,
  // "<scheme>://<host>".
  std::string builtin_origin() const {
    return std::string(builtin_scheme()) + "://" + std::string(builtin_host());
  }
  std::string builtin_url(std::string_view path) const {
    return builtin_origin() + "/" + std::string(path);
  }
  virtual std::string_view builtin_scheme() const = 0;
  virtual std::string_view builtin_host() const = 0;
  // True when `origin_or_url` names the built-in origin of this back end.
  bool is_builtin(std::string_view origin_or_url) const;

  // Window queries and actions for the shell's page services. A label that names no open window
  // gives nothing, or the error "window not found".
  std::optional<window_state> window(std::string_view label);
  std::vector<std::string> window_labels() const;
  std::vector<monitor_info> monitors() { return monitors_impl(); }
  std::optional<monitor_info> primary_monitor() { return primary_monitor_impl(); }
  std::optional<monitor_info> monitor_of(std::string_view label);
  std::optional<std::pair<double, double>> cursor_position() { return cursor_position_impl(); }
  result<void> toggle_maximize(std::string_view label);
  result<void> toggle_devtools(std::string_view label);
  // Delivers a push message (a JSON text) to every frame's bridge of the window; the core page
  // API hands it to its listeners.
  void push_to_pages(std::string_view label, std::string_view message);

  // What a window's top-level page does about its unread count, as the back end sees it: a new
  // document has committed, its title changed, or it called the Badging API. The core works out
  // the count and hands any change to show_unread_impl.
  void unread_new_document(window_base& window);
  void unread_title_changed(window_base& window, std::string_view title);
  void unread_badge_called(window_base& window, const unread_badge& badge);
  // The program's count, for a desktop service that asks for it.
  unread_badge unread_program() const;

  // What the settings page changes. Each `done` is called once, on the event loop's thread.
  // The zoom of the window's pages, one of zoom_steps.
  result<void> set_zoom(std::string_view label, double zoom);
  // The sites' stored permission answers, by origin then permission.
  void site_permissions(done_fn<std::vector<site_permission_entry>> done) {
    site_permissions_impl(std::move(done));
  }
  // Takes a stored answer back, so that the site's next request asks again.
  void forget_site_permission(const std::string& origin, const std::string& permission,
                              done_fn<void> done) {
    forget_site_permission_impl(origin, permission, std::move(done));
  }
  // Deletes the profile's web data (cookies, storage, caches) through the engine, then loads
  // each window's start page again. Preferences and site permissions stay.
  void clear_site_data(done_fn<void> done) { clear_site_data_impl(std::move(done)); }
  // Keep running in the background: while on, a tray icon is present (with the program's unread
  // count) and closing the main window hides it; the tray's menu shows it, opens the settings
  // and quits. A back end that cannot show a tray icon here refuses it with the reason.
  background_support background() { return background_impl(); }
  result<void> set_background(bool on) { return set_background_impl(on); }
  // Shows the window (also a hidden one), raised and focused.
  void present_window(std::string_view label);
  // Where the window is now, for the next start; none for a window that is not there. The back
  // end also reports it as the window is closed or hidden (engine_host::on_window_left).
  std::optional<window_place> place_of(std::string_view label);

 protected:
  engine_host* host() const { return host_; }

  // The window table, for the back end's own events.
  // Takes a new window into the table as soon as it has native handles, so that the back end's
  // events find it while it is being set up. Labels are unique.
  result<window_base*> adopt_window(std::unique_ptr<window_base> window);
  window_base* find(std::string_view label) const;
  bool has_windows() const { return !windows_.empty(); }
  // Every open window, in label order; safe to close windows while walking the copy.
  std::vector<window_base*> open_windows() const;
  // The back end reports a window that has gone: the core forgets it (and its page), and ends the
  // event loop when it was the last one.
  void window_closed(const window_base& window);

  // Makes the window, adopts it into the table and sets it up. When a step after the adoption
  // fails, the core drops the window again.
  virtual result<void> open_window_impl(const webview_options& options) = 0;
  virtual int run_impl() = 0;
  virtual void quit_impl() = 0;
  virtual void present_windows_impl() = 0;
  virtual void close_windows_impl() = 0;
  virtual window_state window_impl(window_base& window) = 0;
  virtual std::vector<monitor_info> monitors_impl() = 0;
  virtual std::optional<monitor_info> primary_monitor_impl() = 0;
  virtual std::optional<monitor_info> monitor_of_impl(window_base& window) = 0;
  virtual std::optional<std::pair<double, double>> cursor_position_impl() = 0;
  virtual result<void> toggle_maximize_impl(window_base& window) = 0;
  virtual result<void> toggle_devtools_impl(window_base& window) = 0;
  // Delivers `message` to the window's frames (bridge/protocol.hh formats the delivery).
  virtual void push_to_pages_impl(window_base& window, std::string_view message) = 0;
  // Shows a window's changed unread count: its title, the program's count on the dock or the
  // window's on its taskbar button, and, when it rose, a request for the user's attention while
  // the window is not in the foreground.
  virtual void show_unread_impl(window_base& window, const unread_change& change) = 0;
  virtual result<void> set_zoom_impl(window_base& window, double zoom) = 0;
  virtual void site_permissions_impl(done_fn<std::vector<site_permission_entry>> done) = 0;
  virtual void forget_site_permission_impl(const std::string& origin, const std::string& permission,
                                           done_fn<void> done) = 0;
  virtual void clear_site_data_impl(done_fn<void> done) = 0;
  virtual background_support background_impl() = 0;
  virtual result<void> set_background_impl(bool on) = 0;
  virtual void present_window_impl(window_base& window) = 0;
  // The window's place in logical pixels (its restored size and position when maximised, and
  // the maximised flag); none while it is fullscreen or not yet shown.
  virtual std::optional<window_place> place_impl(window_base& window) = 0;

 private:
  engine_host* host_ = nullptr;
  std::map<std::string, std::unique_ptr<window_base>, std::less<>> windows_;
  bridge::pipeline bridge_;

  void unread_changed(window_base& window, const unread_badge& before);
};

// Made by the back end chosen at build time. Creates the event loop on the calling thread.
result<std::unique_ptr<engine_base>> make_engine();

// The global page API (window.__MOVRA__.core), added to every page when the global page API is on.
extern const std::string_view core_page_api_script;

}  // namespace shell
