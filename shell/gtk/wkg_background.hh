// Running in the background (preferences.hh "background"): while it is on and a tray icon is
// shown, closing the main window (the first window opened) hides it instead of ending the
// program; its page keeps running. A later start on the same profile shows it again
// (present_windows), as does the tray icon's menu.
//
// The tray icon is a platform helper of its own; the engine reaches it through tray_host, given
// to engine::set_tray. Without one, background_impl() answers that it is not available, with
// the reason, set_background_impl(true) fails with it, and closing the main window ends the
// program. The tray's menu calls back into the engine: present_windows() shows the windows,
// open_settings() opens the settings, quit() ends the program as closing its last window does.
#pragma once

#include "shell/base/result.hh"
#include "shell/core/engine.hh"

namespace shell::wkg {

class window_entry;

// What shows the tray icon.
class tray_host {
 public:
  virtual ~tray_host() = default;
  // Whether the icon can be shown now (the desktop has a tray), and why not.
  virtual background_support support() = 0;
  // Shows the icon, or removes it.
  virtual result<void> show(bool on) = 0;
  // The program's unread count, as the icon shows it.
  virtual void show_unread(const unread_badge& program) = 0;
};

// Why running in the background is not available while no tray host is given.
inline constexpr const char* no_tray_reason = "this build of Movra has no tray icon";

// Connects the window's close and hide: the core is told the window's place as it is hidden (and
// a window that closes is hidden first), and the main window hides on its close while the program
// runs in the background.
void watch_closing(window_entry& w);

}  // namespace shell::wkg
