// Running in the background: the program's icon in the notification area, with the program's
// unread count drawn on it and in its tooltip ("Movra", "Movra – 3 unread"). A left click (or
// Enter on it) shows the main window; its menu holds "Show Movra", "Settings…" and "Quit Movra".
// The icon goes to the shell through notify_icon_fn, Shell_NotifyIconW unless the tests give their
// own; it is added again when the shell says that the taskbar was made anew ("TaskbarCreated",
// Explorer restarted).
#pragma once

#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/base/result.hh"
#include "shell/core/config.hh"
#include "shell/core/unread.hh"
#include "shell/win32/wv2_taskbar.hh"

namespace shell::wv2 {

// Shell_NotifyIconW, or what the tests put in its place.
using notify_icon_fn = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

// The hidden top-level window that the icon reports to (a message-only window would not hear the
// shell's "TaskbarCreated", which goes to top-level windows only).
inline constexpr const wchar_t* tray_window_class_name = L"MovraShellTray";
// The message with which the shell reports what the user did with the icon.
inline constexpr UINT tray_callback_message = WM_APP + 1;
inline constexpr UINT tray_icon_id = 1;
// The menu's commands, as WM_COMMAND reaches the tray's window.
enum tray_command : UINT { tray_show = 1, tray_settings = 2, tray_quit = 3 };

// "Movra", "Movra – 3 unread", "Movra – 9+ unread" (above nine, as the icon shows it), "Movra –
// unread" for a mark.
std::wstring tray_tooltip(const unread_badge& count);

// The icon's picture: the program's icon at `size` pixels, with the count's red disc over its
// lower right three quarters when there is a count; BGRA pixels with straight alpha.
result<std::vector<std::uint8_t>> tray_picture(const rgba_icon& program, const unread_badge& count,
                                               int size);

// What the icon's clicks and menu do, and what happens when the shell refuses it again after the
// taskbar was made anew.
struct tray_actions {
  std::function<void()> show, settings, quit, lost;
};

// A menu handle, destroyed with its owner.
struct menu_destroyer {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using menu_handle = std::unique_ptr<std::remove_pointer_t<HMENU>, menu_destroyer>;

class tray_icon {
 public:
  // Adds the icon for the program's count now; an error saying why when the shell refuses it.
  static result<std::unique_ptr<tray_icon>> add(notify_icon_fn notify, const rgba_icon& program,
                                                const unread_badge& count, tray_actions actions);
  ~tray_icon();  // the icon goes from the notification area
  tray_icon(const tray_icon&) = delete;
  tray_icon& operator=(const tray_icon&) = delete;

  // The program's count changed: the picture and the tooltip follow.
  void show_count(const unread_badge& count);
  // Whether the icon is in the notification area now (false after the shell refused it again).
  bool present() const { return present_; }
  HWND window() const { return window_; }

  // The menu of a right click: "Show Movra" (the default), "Settings…", "Quit Movra".
  static menu_handle make_menu();

 private:
  tray_icon(notify_icon_fn notify, const rgba_icon& program, tray_actions actions);
  // NIM_ADD and NIM_SETVERSION; the picture and tooltip of `count_`.
  bool add_to_shell();
  NOTIFYICONDATAW data(UINT flags);
  void draw();
  void show_menu(POINT at);
  void on_callback(WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  notify_icon_fn notify_;
  std::vector<std::uint8_t> program_rgba_;  // a copy: the icon outlives nothing of its caller's
  rgba_icon program_;
  tray_actions actions_;
  HWND window_ = nullptr;
  unread_badge count_;
  icon_handle picture_;
  bool present_ = false;
  bool version_4_ = false;  // the shell took NOTIFYICON_VERSION_4: NIN_SELECT, WM_CONTEXTMENU
  UINT taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
};

}  // namespace shell::wv2
