// Fullscreen for a page: while the page shows an element fullscreen (a video's fullscreen button,
// requestFullscreen), its window has no frame and covers the whole of its monitor; afterwards the
// window takes its earlier style and placement again.
#pragma once

#include <windows.h>

namespace shell::wv2 {

// What a window was before it went fullscreen, and whether it is.
class window_fullscreen {
 public:
  bool active() const { return active_; }
  // Keeps the window's style and placement, then takes its frame away (a WS_POPUP window without
  // any of WS_OVERLAPPEDWINDOW's bits) and puts it over its monitor. Nothing changes when the
  // window is fullscreen already or when its placement or monitor cannot be read.
  void enter(HWND window);
  // Gives the window the style and placement it had before enter; nothing when it is not
  // fullscreen.
  void leave(HWND window);

 private:
  bool active_ = false;
  LONG_PTR style_ = 0;
  WINDOWPLACEMENT placement_{};
};

}  // namespace shell::wv2
