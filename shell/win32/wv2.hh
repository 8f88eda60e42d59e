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

#include "shell/core/engine.hh"
#include "shell/win32/wv2_taskbar.hh"
#include "shell/win32/wv2_webview.hh"

namespace shell::wv2 {

inline constexpr std::string_view builtin_scheme_name = "http";
inline constexpr std::string_view builtin_host_name = "app.invalid";
inline constexpr const wchar_t* window_class_name = L"MovraShellWindow";
inline constexpr UINT default_dpi = USER_DEFAULT_SCREEN_DPI;  // 96: 100 %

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

 protected:
  result<void> open_window_impl(const webview_options& options) override;
  int run_impl() override;
  void quit_impl() override;
  // Brings every shown window to the front, restoring a minimised one.
  void present_windows_impl() override;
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

 private:
  window_entry* find(HWND hwnd) const;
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
  // The shell's message "TaskbarButtonCreated".
  UINT taskbar_button_created_ = RegisterWindowMessageW(L"TaskbarButtonCreated");
};

}  // namespace shell::wv2
