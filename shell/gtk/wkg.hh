// GTK3 + WebKitGTK 4.1 back end. By concern:
//   wkg_engine.cc   the event loop, polite ends (signals), monitors, cursor, known folders
//   wkg_context.cc  the web context: profile, the built-in origin's scheme and its requests
//   wkg_bridge.cc   the content manager: page scripts, the bridge's private world, replies, pushes
//   wkg_window.cc   a window from its record: settings, the top-level window, icon, signals,
//                   first load, and the window's state and actions
//   wkg_download.cc downloads: the user's save dialog, and each download shown in its window
//   wkg_dnd.cc      files dragged onto a web view, reported as drag-and-drop events
//   wkg_notifications.cc  a window's web notifications on the desktop's notification service
//   wkg_keys.cc     the keys a browser gives a page: find, print, reload, back and forward, zoom
//   wkg_find_bar.cc the window's find bar over the web view
//   wkg_paste.cc    images pasted into a page arrive as files
//   wkg_permissions.cc  sites' permission requests: each window's prompt, the stored answers
//   wkg_recovery.cc a window's recovery from a failed or hung page process; where pages may go
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/engine.hh"
#include "shell/gtk/wkg_dnd.hh"
#include "shell/gtk/wkg_download.hh"
#include "shell/gtk/wkg_handles.hh"
#include "shell/gtk/wkg_keys.hh"
#include "shell/gtk/wkg_notifications.hh"
#include "shell/gtk/wkg_permissions.hh"
#include "shell/gtk/wkg_recovery.hh"
#include "shell/gtk/wkg_single_instance.hh"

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

// The origin of `uri` as the engine writes it, "" when it has none (wkg_permissions.cc).
std::string origin_of(const char* uri);

// One window: the top-level GTK window with its web view (under the download indicator).
class window_entry final : public window_base {
 public:
  window_entry(engine& owner, std::string label) : window_base(std::move(label)), owner(owner) {}
  ~window_entry() override;

  engine& owner;
  GtkWidget* toplevel = nullptr;     // owned by GTK: destroyed when the window closes
  WebKitWebView* webview = nullptr;  // a child of `toplevel`
  ref<WebKitUserContentManager> content;
  bool always_on_top = false;
  std::unique_ptr<browser_keys> keys;  // and the find bar
  std::vector<signal_connection> signals;
  std::unique_ptr<drag_watch> drags;  // when the record's drag_drop_enabled is on
  std::unique_ptr<window_notifications> notifications;
  std::unique_ptr<permission_prompts> prompts;
  std::unique_ptr<page_recovery> recovery;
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
  // wkg_context.cc: turns the spell checker on, once, when the loop is next idle. Loading its
  // dictionaries takes tens of milliseconds on the main thread, which a start page that hands
  // over at once does not wait for: it starts when the page after it commits.
  void start_spell_checking();

 protected:
  result<void> open_window_impl(const webview_options& options) override;
  int run_impl() override;
  void quit_impl() override;
  window_state window_impl(window_base& w) override;
  std::vector<monitor_info> monitors_impl() override;
  std::optional<monitor_info> primary_monitor_impl() override;
  std::optional<monitor_info> monitor_of_impl(window_base& w) override;
  std::optional<std::pair<double, double>> cursor_position_impl() override;
  result<void> toggle_maximize_impl(window_base& w) override;
  result<void> toggle_devtools_impl(window_base& w) override;
  void push_to_pages_impl(window_base& w, std::string_view message) override;
  std::optional<std::filesystem::path> known_folder_impl(known_folder folder) override;

 private:
  // wkg_context.cc: the one web context all windows share, made with the first window.
  WebKitWebContext* web_context(const webview_options& options);
  // wkg_bridge.cc: a content manager with the page scripts and the bridge, for `w`.
  ref<WebKitUserContentManager> content_manager(const webview_options& options, window_entry& w);
  // wkg_engine.cc: closes every window as its close button would.
  static gboolean on_terminate(gpointer self);
  // wkg_engine.cc: brings every window to the front (a later start on the same profile asks).
  void present_windows();
  // wkg_engine.cc: the session bus is gone: the windows close as on SIGTERM.
  void session_bus_closed();
  // wkg_engine.cc: lets the loss of the X server end the program through display_lost() instead
  // of the toolkit's handler, which ends the process at once with status 1.
  void watch_display();

  // wkg_bridge.cc: one page call, handed to the core with a reply function.
  static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer w);

  // Declared first, so destroyed last: the profile stays claimed until the engine is released.
  std::unique_ptr<profile_claim> claim_;
  bool handed_over_ = false;
  ref<WebKitWebContext> context_;
  std::unique_ptr<download_manager> downloads_;     // of context_'s pages; goes before it
  std::unique_ptr<permission_keeper> permissions_;  // of context_'s pages; goes before it
  source spell_checking_start_;                     // while the spell checker waits to start
  std::vector<source> signal_sources_;
  GMainLoop* loop_ = nullptr;
  bool display_lost_ = false;
};

}  // namespace shell::wkg
