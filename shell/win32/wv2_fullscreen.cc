// Fullscreen: the window over its monitor while the page has a fullscreen element, and the
// handler of the engine's ContainsFullScreenElementChanged that switches it.
#include "shell/win32/wv2_fullscreen.hh"

#include <utility>

#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {

void window_fullscreen::enter(HWND window) {
  if (active_) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetWindowPlacement(window, &placement) ||
      !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
    return;
  active_ = true;
  placement_ = placement;
  style_ = GetWindowLongPtrW(window, GWL_STYLE);
  // A maximised window stops being one: it is fullscreen instead, and leave maximises it again.
  SetWindowLongPtrW(window, GWL_STYLE,
                    (style_ & ~LONG_PTR{WS_OVERLAPPEDWINDOW | WS_MAXIMIZE}) | WS_POPUP);
  // The frame's change takes effect with SWP_FRAMECHANGED; the new size reaches the web view
  // through WM_SIZE, as every other size does.
  const RECT& area = monitor.rcMonitor;
  SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left,
               area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

void window_fullscreen::leave(HWND window) {
  if (!std::exchange(active_, false)) return;
  // The placement maximises the window again where it was maximised; a window still marked as
  // maximised would keep the monitor's size instead.
  SetWindowLongPtrW(window, GWL_STYLE, style_ & ~LONG_PTR{WS_MAXIMIZE});
  SetWindowPlacement(window, &placement_);
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

// The engine says whether the page has a fullscreen element now; the window follows.
void web_state::on_fullscreen_changed() {
  BOOL contains = FALSE;
  if (FAILED(webview->get_ContainsFullScreenElement(&contains))) return;
  if (contains)
    fullscreen.enter(site.window);
  else
    fullscreen.leave(site.window);
}

result<void> add_fullscreen_handler(web_state& state) {
  std::weak_ptr<web_state> weak = state.weak_from_this();
  com::EventRegistrationToken token{};
  HRESULT hr = state.webview->add_ContainsFullScreenElementChanged(
      make_handler<com::ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
          [weak](com::ICoreWebView2*, IUnknown*) {
            if (auto self = weak.lock()) self->on_fullscreen_changed();
          })
          .get(),
      &token);
  if (auto r = check_added(hr, "the fullscreen handler"); !r) return r;
  state.fullscreen_changed = event_registration<com::ICoreWebView2>(
      state.webview, token, &com::ICoreWebView2::remove_ContainsFullScreenElementChanged);
  return {};
}

}  // namespace shell::wv2
