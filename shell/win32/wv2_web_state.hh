// What the handlers of one web view share, private to the web view's files: the engine's objects,
// the documents that can send bridge messages, and the steps that make the web view, each defined
// in the file of its concern (the map in wv2.hh).
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.hh"
#include "shell/core/engine.hh"
#include "shell/core/unread.hh"
#include "shell/platform/win32/text.hh"
#include "shell/win32/wv2.hh"
#include "shell/win32/wv2_com.hh"
#include "shell/win32/wv2_com_util.hh"
#include "shell/win32/wv2_fullscreen.hh"
#include "shell/win32/wv2_recovery.hh"
#include "shell/win32/wv2_runtime.hh"
#include "shell/win32/wv2_webview.hh"

namespace shell::wv2 {

inline std::string hr_text(HRESULT hr) {
  return win32::system_error_text(static_cast<DWORD>(hr));
}

// The error of a registration (a handler, a filter) that the web view refused.
inline result<void> check_added(HRESULT hr, const char* what) {
  if (FAILED(hr))
    return fail(errc::platform,
                std::string("the WebView2 web view refused ") + what + ": " + hr_text(hr));
  return {};
}

// Everything the engine's events reach. Handlers hold it weakly: once the web view is closed,
// late events and late replies find nothing and do nothing.
struct web_state : std::enable_shared_from_this<web_state> {
  // A document that can send bridge messages: the top-level document (id 0) or a frame. A
  // frame's generation counts its committed documents, so that a reply finds out whether the
  // document that asked is still there.
  struct target {
    com_ptr<com::ICoreWebView2Frame2> frame;  // null for the top-level document
    std::uint64_t generation = 0;
  };

  webview_site site;
  com_ptr<com::ICoreWebView2Environment> env;
  com_ptr<com::ICoreWebView2Controller> controller;
  com_ptr<com::ICoreWebView2> webview;
  bool filters_every_source = false;  // ICoreWebView2_22: frames and workers too
  bool drag_drop = false;             // the window record's drag and drop
  bool own_navigation = false;        // the host's own first navigation is under way
  bool shown = false;
  bool out_of_view = false;  // the window is minimised or hidden (wv2_webview.cc)
  std::map<std::uint64_t, target> targets{{0, target{}}};
  std::uint64_t next_target = 1;
  window_fullscreen fullscreen;  // the window's state while the page has a fullscreen element
  event_registration<com::ICoreWebView2> fullscreen_changed;
  // What the window keeps across its web views (shared with the host and the web views after
  // this one), and this web view's ProcessFailed handler.
  std::shared_ptr<window_recovery> recovery = std::make_shared<window_recovery>();
  event_registration<com::ICoreWebView2> process_failed;

  // The engine's host as it is now; null while the engine has none.
  engine_host* host() const { return site.owner->page_host(); }
  bool is_builtin(std::string_view url) const { return site.owner->is_builtin(url); }
  // The address of the top-level document as the engine has it; empty when it names none.
  std::string top_url() const;

  // The built-in origin (wv2_resources.cc).
  void on_resource(com::ICoreWebView2WebResourceRequestedEventArgs* args);

  // Navigation and frames (wv2_navigation.cc).
  void on_navigation_starting(com::ICoreWebView2NavigationStartingEventArgs* args);
  void on_frame_navigation(com::ICoreWebView2NavigationStartingEventArgs* args);
  void on_content_loading();
  void on_navigation_completed();
  void add_frame(com::ICoreWebView2Frame* created);

  // Fullscreen (wv2_fullscreen.cc).
  void on_fullscreen_changed();

  // The unread count of the window's page (wv2_unread.cc): the top-level document's title, as
  // the engine has it now, and a page signal that document `id` posted.
  void on_title_changed();
  void on_page_signal(std::uint64_t id, com::ICoreWebView2WebMessageReceivedEventArgs* args,
                      const page_signal& signal);

  // Recovery from a failed process (wv2_recovery.cc).
  void on_process_failed(com::COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Opens `url` in the web view as the host's own navigation, which may go to the built-in
  // origin.
  result<void> open_own(const std::string& url);
  // A top-level navigation to `url` goes ahead: leaving the error page for another page is the
  // user asking for the page again.
  void on_leaving_page(std::string_view url);
  // The top-level document committed: an http(s) page other than the error page is the page that
  // a failure loads again.
  void remember_page();
  // The prompt about the page that does not respond, from the UI queue.
  void ask_about_hung_page();

  // The ways to the settings in the main window (wv2_settings.cc): the page's context menu gets
  // "Settings…" (its items made once per web view); Ctrl+, the page has not cancelled.
  com_ptr<com::ICoreWebView2ContextMenuItem> menu_separator, settings_item;
  event_registration<com::ICoreWebView2ContextMenuItem> settings_selected;
  std::uint64_t settings_key_at = 0;  // when the user pressed Ctrl+, in the web view (a tick count)
  void on_context_menu(com::ICoreWebView2ContextMenuRequestedEventArgs* args);
  void on_accelerator_key(com::ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  void on_settings_key(std::uint64_t id, com::ICoreWebView2WebMessageReceivedEventArgs* args);

  // The page bridge (wv2_bridge.cc).
  // Whether document `id` is still in `generation`.
  bool holds(std::uint64_t id, std::uint64_t generation) const;
  // Posts a text to document `id` of `generation`, unless it has been replaced.
  void post(std::uint64_t id, std::uint64_t generation, const std::wstring& text);
  // A message that document `id` posted: a bridge call, a drag message or a page signal.
  void on_message(std::uint64_t id, com::ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_drag_message(std::uint64_t id, com::ICoreWebView2WebMessageReceivedEventArgs* args,
                       std::wstring_view text);
  // A push for the core page API's listeners of the top-level document.
  void push(std::string_view message);
};

// The steps that make a web view, in the order webview_host::create takes them.
// wv2_environment.cc:
result<com_ptr<com::ICoreWebView2Environment>> create_environment(
    const webview2_runtime& runtime, const window_record& record,
    const std::filesystem::path& data_dir);
result<com_ptr<com::ICoreWebView2Controller>> create_controller(com::ICoreWebView2Environment& env,
                                                                HWND window);
result<void> apply_settings(com::ICoreWebView2& webview, const window_record& record);
result<void> add_page_scripts(com::ICoreWebView2& webview,
                              const std::vector<std::string_view>& scripts);
// wv2_resources.cc, wv2_navigation.cc, wv2_bridge.cc, wv2_unread.cc, wv2_fullscreen.cc,
// wv2_recovery.cc: the handlers of each concern.
result<void> add_resource_handlers(web_state& state);
result<void> add_navigation_handlers(web_state& state);
result<void> add_bridge_handlers(web_state& state);
result<void> add_unread_handler(web_state& state);
result<void> add_fullscreen_handler(web_state& state);
result<void> add_recovery_handler(web_state& state);
result<void> add_settings_handlers(web_state& state);

// What the settings page asks of the profile (wv2_profile.cc), through the web view's profile:
// its stored permission answers, forgetting one, deleting the sites' data. Each `done` is called
// once, on this thread.
void list_site_permissions(com::ICoreWebView2& webview,
                           done_fn<std::vector<site_permission_entry>> done);
void forget_site_permission(com::ICoreWebView2& webview, const std::string& origin,
                            const std::string& permission, done_fn<void> done);
void clear_site_data(com::ICoreWebView2& webview, done_fn<void> done);

// The page signal that a message is (page_signals.hh: "badge 3"), or none for any other message.
std::optional<page_signal> page_signal_in(std::wstring_view message);

}  // namespace shell::wv2
