// Win32 + WebView2 back end, one file per concern, named as the GTK back end's (shell/gtk/wkg.hh)
// wherever both have the concern:
//   wv2.hh            the engine and window types, and this map
//   wv2_engine.cc     make_engine (DPI awareness, COM, the window class), the message loop,
//                     monitors, cursor
//   wv2_window.cc     a window from its record: the top-level window, icon, messages, and the
//                     window's state and actions
//   wv2_environment   the environment and its options, the controller, settings, page scripts
//   wv2_bridge        the page bridge's transport: messages, routes back, pushes, drag messages
//                     (bridge_webview2.js)
//   wv2_drag          the drag script's messages and the dropped files' paths (drag_webview2.js)
//   wv2_recovery      a failed engine process: the page again, a new web view, the error page,
//                     the prompt about a page that does not respond
//   wv2_ui_queue      the UI thread's queue and timers, the page bridge's way back to this thread
//   wv2_runtime       finding the WebView2 runtime (the loader DLL or the installed runtime)
//   wv2_webview       one web view as its window sees it, made in named steps
//   wv2_web_state.hh  what the web view's handlers share (private to the wv2_* files)
//   wv2_resources     the built-in origin served from the asset store
//   wv2_navigation    navigation guards, new windows, frames and their documents
//   wv2_fullscreen    the window over its monitor while the page has a fullscreen element
//   wv2_unread        the page's unread count (its title, the Badging API through
//                     signal_webview2.js, new documents) and what the window shows of it: its
//                     title, the taskbar button's overlay, a flash of the button
//   wv2_taskbar       the taskbar button behind a seam: the overlay icon drawn from the count,
//                     the shell's taskbar list (ITaskbarList3), FlashWindowEx
//   wv2_place         where a window is (its place, kept for the next start and given back at
//                     the next one), showing and raising it, closing or hiding it
//   wv2_tray          running in the background: the notification-area icon behind a seam
//                     (Shell_NotifyIconW) with the program's count, its menu
//   wv2_settings      the ways to the settings: the system menu, the page's context menu, Ctrl+,
//                     (keys_webview2.js)
//   wv2_profile       what the settings page asks of the profile: the sites' permissions, clearing
//                     the sites' data
//   wv2_terminate.cc  the terminate handler, linked into each executable
//   wv2_com, wv2_com_util  the WebView2 interfaces, the taskbar list and the COM helpers
//
// The built-in origin is http://app.invalid: the reserved top-level name "invalid" never
// resolves, so a request that the resource filter did not take cannot reach any server, a local
// one included (a "*.localhost" name would resolve to loopback).
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/engine.hh"
#include "shell/win32/wv2_taskbar.hh"
#include "shell/win32/wv2_tray.hh"
#include "shell/win32/wv2_webview.hh"

namespace shell::wv2 {

inline constexpr std::string_view builtin_scheme_name = "http";
inline constexpr std::string_view builtin_host_name = "app.invalid";
inline constexpr const wchar_t* window_class_name = L"MovraShellWindow";
inline constexpr UINT default_dpi = USER_DEFAULT_SCREEN_DPI;  // 96: 100 %
// The main window's system menu item "Settings…" (WM_SYSCOMMAND; the low four bits are the
// system's).
inline constexpr UINT settings_system_command = 0x0010;

// A rectangle of the system as the core writes it (wv2_engine.cc).
physical_rect to_rect(const RECT& r);

// One top-level window with its web view.
class window_entry final : public window_base {
 public:
  using window_base::window_base;
  ~window_entry() override;

  const window_record* record = nullptr;
  HWND hwnd = nullptr;
  HICON icon = nullptr;
  std::unique_ptr<webview_host> web;
  // Made when the window first shows an unread count (wv2_unread.cc).
  std::unique_ptr<taskbar_button> taskbar;
  bool shown = false;           // it has been on the screen (its first page had come)
  bool open_maximized = false;  // shown maximised the first time (its record or its saved place)
};

class engine final : public engine_base {
 public:
  // `ui` is this thread's queue (wv2_ui_queue.hh).
  explicit engine(std::shared_ptr<bridge::ui_thread> ui);
  ~engine() override;

  // The host as it is now; null while the engine has none.
  engine_host* page_host() const { return host(); }

  std::string_view builtin_scheme() const override { return builtin_scheme_name; }
  std::string_view builtin_host() const override { return builtin_host_name; }

  // The window alone, hidden, without its web view, in the window table.
  result<window_entry*> create_window(const webview_options& options);
  // Shows a window as its record says (visible, maximised, focused).
  void show_window(window_entry& window);

  // What the top-level page of window `label` does about its unread count, as its web view
  // reports it (wv2_unread.cc): a new document has committed, its title is `title`, it called the
  // Badging API.
  void page_new_document(std::string_view label);
  void page_title(std::string_view label, std::string_view title);
  void page_badge(std::string_view label, const unread_badge& badge);
  // The taskbar buttons made from now on (a window makes its own when it first shows a count)
  // come from `maker`, in place of the shell's: the tests see what is asked of them.
  void use_taskbar_buttons(taskbar_button_maker maker) { make_taskbar_ = std::move(maker); }
  // The notification-area icon made from now on goes through `notify` in place of the shell's
  // Shell_NotifyIconW: the tests see what is asked of it.
  void use_notify_icon(notify_icon_fn notify) { notify_ = std::move(notify); }

  // The first window opened, whose closing ends the program and which the background keeps.
  bool is_main(std::string_view label) const { return label == main_label_; }
  // The user asked for the settings (wv2_settings.cc): the host opens or raises them.
  void open_settings();
  // The tray's "Quit Movra": every window closes, the hidden one too, and the loop ends with 0.
  void quit_all();

 protected:
  result<void> open_window_impl(const webview_options& options) override;
  int run_impl() override;
  void quit_impl() override;
  // Brings every shown window to the front, restoring a minimised one and showing a hidden one.
  void present_windows_impl() override;
  // Every window closes for good, the hidden main window too (quit_all).
  void close_windows_impl() override;
  window_state window_impl(window_base& w) override;
  std::vector<monitor_info> monitors_impl() override;
  std::optional<monitor_info> primary_monitor_impl() override;
  std::optional<monitor_info> monitor_of_impl(window_base& w) override;
  std::optional<std::pair<double, double>> cursor_position_impl() override;
  result<void> toggle_maximize_impl(window_base& w) override;
  result<void> toggle_devtools_impl(window_base& w) override;
  void push_to_pages_impl(window_base& w, std::string_view message) override;
  // The title, the taskbar button's overlay and, when the count rose while the user is elsewhere,
  // a flash of the button.
  void show_unread_impl(window_base& w, const unread_change& change) override;
  result<void> set_zoom_impl(window_base& w, double zoom) override;
  void site_permissions_impl(done_fn<std::vector<site_permission_entry>> done) override;
  void forget_site_permission_impl(const std::string& origin, const std::string& permission,
                                   done_fn<void> done) override;
  // Deletes the sites' data through the runtime, then loads the start page again in each window
  // that shows a page of another origin (a built-in page, such as the settings page that asked,
  // stays, and gets the answer).
  void clear_site_data_impl(done_fn<void> done) override;
  background_support background_impl() override;
  result<void> set_background_impl(bool on) override;
  void present_window_impl(window_base& w) override;
  std::optional<window_place> place_impl(window_base& w) override;

 private:
  window_entry* find(HWND hwnd) const;
  // The web view of the main window, else of any window; null when there is none.
  webview_host* any_web_view() const;
  // The physical position of a saved place's corner, on the monitor that holds it.
  POINT place_origin(const window_place& place);
  // Where a new window goes (wv2_place.cc): its saved place, else its record's.
  void place_new_window(window_entry& window, const webview_options& options);
  // WM_CLOSE: reports where the window was left; the main window, while the program runs in the
  // background, is hidden instead (true: nothing more to do).
  bool close_or_hide(window_entry& window);
  // The tray's "Show Movra"; the main window shown again when it is hidden and nothing else
  // would show it (the background turned off, the tray's icon refused).
  void present_main();
  void show_hidden_main();
  // The system menu's "Settings…" of the main window (wv2_settings.cc).
  void add_settings_to_system_menu(window_entry& window);
  taskbar_button* taskbar_of(window_entry& window);
  // The taskbar button's overlay for the window's count now.
  void show_overlay(window_entry& window);
  // The shell has made the window's taskbar button (again): it gets its overlay again.
  void taskbar_button_created(window_entry& window);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                                      UINT_PTR id, DWORD_PTR self);

  std::shared_ptr<const webview2_runtime> runtime_;
  bool running_ = false;  // inside run_impl's message loop
  taskbar_button_maker make_taskbar_ = make_shell_taskbar_button;
  std::string main_label_;
  std::vector<std::uint8_t> program_icon_copy_;
  rgba_icon program_icon_;    // the main window's icon, for the tray
  bool background_ = false;   // closing the main window hides it
  bool closing_all_ = false;  // every window closes for good: the program ends
  notify_icon_fn notify_ = Shell_NotifyIconW;
  std::unique_ptr<tray_icon> tray_;  // while running in the background
  // Held weakly by the runtime's completion handlers, which may come after the engine has gone.
  std::shared_ptr<engine*> self_ = std::make_shared<engine*>(this);
  // The shell's message "TaskbarButtonCreated".
  UINT taskbar_button_created_ = RegisterWindowMessageW(L"TaskbarButtonCreated");
};

}  // namespace shell::wv2
