// GTK3 + WebKitGTK 4.1 back end, one file per concern, named as the Windows back end's
// (shell/win32/wv2.hh) wherever both have the concern:
//   wkg.hh                the engine and window types, and this map
//   wkg_engine.cc         make_engine, the event loop, polite ends (signals, a lost X server),
//                         monitors, cursor
//   wkg_window.cc         a window from its record: settings, the top-level window, icon, signals,
//                         first load, and the window's state and actions (its zoom among them)
//   wkg_place             a window's place (normal position and size, maximised) for the next start
//   wkg_background        running in the background: the main window hidden on close while a tray
//                         icon (tray_host) is shown; the program's end on request
//   wkg_tray              the tray_host of the program: the platform's tray icon with its menu
//   wkg_fullscreen        a window closed with its page fullscreen: the page leaves it first
//   wkg_environment.cc    the web context: profile, network process, spell checking, the
//                         built-in origin's scheme and its requests
//   wkg_bridge.cc         the content manager: page scripts, the bridge's private world
//                         (js/bridge_world.js), replies, pushes
//   wkg_drag              files dragged onto a web view, reported as drag-and-drop events
//   wkg_recovery          a window's recovery from a failed or hung page process; where pages go
//   wkg_first_load        the first picture and the start page's hand-off
//   wkg_download          downloads: the save dialog, and each download shown in its window
//   wkg_notifications     a window's web notifications on the desktop's notification service
//   wkg_permissions       sites' permission requests: each window's prompt, the stored answers,
//                         listed and taken back for the settings
//   wkg_site_data.cc      the profile's web data cleared for the settings; the pages loaded again
//   wkg_page_signals      what the top-level page tells the shell outside the bridge (the Badging
//                         API, notification permission without a gesture), its title
//                         (js/page_signals.js, js/page_signals_world.js)
//   wkg_unread.cc         a window's unread count in its title, on the dock, as urgency
//   wkg_keys, wkg_find_bar  the keys a browser gives a page; the window's find bar; Ctrl+, for the
//                         settings
//   wkg_context_menu      "Settings…" in the page's context menu
//   wkg_paste             images pasted into a page arrive as files (js/paste_image.js)
//   wkg_processes         the engine's processes at the program's end
//   wkg_handles.hh        RAII handles for GLib objects, signal connections, sources, strings
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/engine.hh"
#include "shell/gtk/wkg_background.hh"
#include "shell/gtk/wkg_context_menu.hh"
#include "shell/gtk/wkg_download.hh"
#include "shell/gtk/wkg_drag.hh"
#include "shell/gtk/wkg_fullscreen.hh"
#include "shell/gtk/wkg_handles.hh"
#include "shell/gtk/wkg_keys.hh"
#include "shell/gtk/wkg_notifications.hh"
#include "shell/gtk/wkg_page_signals.hh"
#include "shell/gtk/wkg_permissions.hh"
#include "shell/gtk/wkg_place.hh"
#include "shell/gtk/wkg_recovery.hh"
#include "shell/gtk/wkg_tray.hh"
#include "shell/platform/launcher_entry.hh"

namespace shell::wkg {

inline constexpr std::string_view builtin_scheme_name = "app";
inline constexpr std::string_view builtin_host_name = "localhost";
// The private script world in which the bridge's own half runs, out of the pages' reach.
inline constexpr const char* bridge_world = "__movra_bridge";
// How long the program waits at its end for the engine's processes to save and end.
inline constexpr std::chrono::milliseconds engine_exit_bound{5000};

class engine;

// Adds `text` to `ucm`'s scripts, run at each document's start in `frames`, in the page's world
// or in the private world named `world` (wkg_bridge.cc).
void add_script(WebKitUserContentManager* ucm, std::string_view text,
                WebKitUserContentInjectedFrames frames, const char* world = nullptr);

// One window: the top-level GTK window with its web view (under the download indicator).
class window_entry final : public window_base {
 public:
  window_entry(engine& owner, std::string label) : window_base(std::move(label)), owner(owner) {}
  ~window_entry() override;

  engine& owner;
  GtkWidget* toplevel = nullptr;     // owned by GTK: destroyed when the window closes
  WebKitWebView* webview = nullptr;  // a child of `toplevel`
  ref<WebKitUserContentManager> content;
  std::string start_url;  // the built-in start page of its record
  bool always_on_top = false;
  std::unique_ptr<window_place_tracker> place;
  std::unique_ptr<fullscreen_close> fullscreen;
  std::unique_ptr<browser_keys> keys;  // and the find bar
  std::unique_ptr<settings_menu_item> settings_item;
  std::vector<signal_connection> signals;
  std::unique_ptr<drag_watch> drags;  // when the record's drag_drop_enabled is on
  std::unique_ptr<window_notifications> notifications;
  std::unique_ptr<permission_prompts> prompts;
  std::unique_ptr<page_recovery> recovery;
  std::unique_ptr<page_signals> signals_from_page;
};

class engine final : public engine_base {
 public:
  engine();
  ~engine() override;

  std::string_view builtin_scheme() const override { return builtin_scheme_name; }
  std::string_view builtin_host() const override { return builtin_host_name; }

  engine_host* page_host() const { return host(); }
  // A window's top-level has been destroyed.
  void forget(window_entry& w) { window_closed(w); }
  // The connection to the X server is gone: the loop ends and the program ends politely, without
  // another request to that server. Runs inside the Xlib call that found the connection broken.
  void display_lost() noexcept;
  // wkg_background.cc: the user asked for the settings (a key, a menu item).
  void open_settings();
  // wkg_background.cc: ends the program as closing its last window does: every window closes
  // (none is kept hidden), and the loop ends with status 0.
  void quit();
  // wkg_background.cc: the tray icon's host; from then on the program may run in the background.
  void set_tray(std::unique_ptr<tray_host> tray);
  // wkg_background.cc: whether closing `w` hides it: it is the main window and the program runs
  // in the background with a tray icon.
  bool keeps_hidden_on_close(const window_entry& w);
  // wkg_background.cc: `w` is being hidden or closed: the core is told where it was left.
  void window_left(window_entry& w);
  // wkg_background.cc: the tray that showed the icon has gone: a hidden main window is shown, so
  // that the user is never left without a way back.
  void tray_gone();
  // wkg_site_data.cc: the windows that show a page of a site load their start page again.
  void load_start_pages_again();
  // wkg_environment.cc: turns the spell checker on, once, when the loop is next idle. Loading its
  // dictionaries takes tens of milliseconds on the main thread, which a start page that hands
  // over at once does not wait for: it starts when the page after it commits.
  void start_spell_checking();

 protected:
  result<void> open_window_impl(const webview_options& options) override;
  int run_impl() override;
  void quit_impl() override;
  void present_windows_impl() override;
  void close_windows_impl() override;  // as on SIGTERM
  window_state window_impl(window_base& w) override;
  std::vector<monitor_info> monitors_impl() override;
  std::optional<monitor_info> primary_monitor_impl() override;
  std::optional<monitor_info> monitor_of_impl(window_base& w) override;
  std::optional<std::pair<double, double>> cursor_position_impl() override;
  result<void> toggle_maximize_impl(window_base& w) override;
  result<void> toggle_devtools_impl(window_base& w) override;
  void push_to_pages_impl(window_base& w, std::string_view message) override;
  void show_unread_impl(window_base& w, const unread_change& change) override;  // wkg_unread.cc
  result<void> set_zoom_impl(window_base& w, double zoom) override;             // wkg_window.cc
  // wkg_permissions.cc
  void site_permissions_impl(done_fn<std::vector<site_permission_entry>> done) override;
  void forget_site_permission_impl(const std::string& origin, const std::string& permission,
                                   done_fn<void> done) override;
  void clear_site_data_impl(done_fn<void> done) override;  // wkg_site_data.cc
  background_support background_impl() override;           // wkg_background.cc
  result<void> set_background_impl(bool on) override;      // wkg_background.cc
  void present_window_impl(window_base& w) override;
  std::optional<window_place> place_impl(window_base& w) override;  // wkg_place.cc

 private:
  // wkg_environment.cc: the one web context all windows share, made with the first window.
  WebKitWebContext* web_context(const webview_options& options);
  // wkg_bridge.cc: a content manager with the page scripts and the bridge, for `w`.
  ref<WebKitUserContentManager> content_manager(const webview_options& options, window_entry& w);
  // wkg_engine.cc: ends the program politely (quit()).
  static gboolean on_terminate(gpointer self);
  // wkg_background.cc: whether a tray icon can be shown, and why not.
  background_support tray_host_available();
  // wkg_engine.cc: lets the loss of the X server end the program through display_lost() instead
  // of the toolkit's handler, which ends the process at once with status 1.
  void watch_display();

  // wkg_bridge.cc: one page call, handed to the core with a reply function.
  static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer w);

  ref<WebKitWebContext> context_;
  std::unique_ptr<download_manager> downloads_;         // of context_'s pages; goes before it
  std::unique_ptr<permission_keeper> permissions_;      // of context_'s pages; goes before it
  std::unique_ptr<platform::launcher_entry> launcher_;  // from the first unread count on
  ref<GCancellable> ending_;  // cancelled as the loop ends: what is still under way is dropped
  std::unique_ptr<tray_host> tray_;  // none: the program cannot run in the background
  bool background_ = false;          // on, with a tray icon shown
  bool quitting_ = false;            // every window closes, none is kept hidden
  std::string main_label_;           // the first window opened
  source spell_checking_start_;      // while the spell checker waits to start
  std::vector<source> signal_sources_;
  GMainLoop* loop_ = nullptr;
  bool display_lost_ = false;
};

}  // namespace shell::wkg
