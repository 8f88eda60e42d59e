// Where a window is: the place it opens at (its saved place, else its record's), the place it is
// left at (kept by the core for the next start), showing and raising it, and closing or hiding it.
//
// A place is in the core's logical pixels: a position on a monitor is its physical position over
// that monitor's scale, and the size is the client area's, as in the window record. The position
// and size are those of the restored window (GetWindowPlacement's normal position), also while it
// is maximised or minimised.
#include <windows.h>
// windows.h first
#include <shellscalingapi.h>

#include <cmath>
#include <limits>

#include "shell/win32/wv2.hh"

namespace shell::wv2 {
namespace {

// Logical pixels to physical ones at `dpi` (96 is 100 %), and back.
int to_physical(double logical, UINT dpi) {
  return static_cast<int>(std::lround(logical * dpi / default_dpi));
}
std::int32_t to_logical(int physical, UINT dpi) {
  return static_cast<std::int32_t>(std::lround(static_cast<double>(physical) * default_dpi / dpi));
}

UINT dpi_of(HMONITOR monitor) {
  UINT dpi_x = default_dpi, dpi_y = default_dpi;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0)
    return default_dpi;
  return dpi_x;
}

// The frame around a client area at `dpi`: what AdjustWindowRectExForDpi adds on each side.
RECT frame_of(DWORD style, DWORD ex_style, UINT dpi) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&r, style & ~DWORD{WS_MAXIMIZE | WS_MINIMIZE}, FALSE, ex_style, dpi);
  return r;
}

// The offset of workspace coordinates (GetWindowPlacement's, relative to the work area) from
// screen coordinates on the monitor of `r`; none for a tool window, whose placement is in screen
// coordinates.
POINT workspace_offset(const RECT& r, DWORD ex_style) {
  if (ex_style & WS_EX_TOOLWINDOW) return {0, 0};
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi)) return {0, 0};
  return {mi.rcWork.left - mi.rcMonitor.left, mi.rcWork.top - mi.rcMonitor.top};
}

// The physical position of a logical one: on the monitor whose logical bounds hold it, else the
// nearest one, with that monitor's scale.
POINT physical_position(std::int32_t x, std::int32_t y, const std::vector<monitor_info>& monitors) {
  const monitor_info* best = nullptr;
  double best_distance = std::numeric_limits<double>::max();
  for (const monitor_info& m : monitors) {
    const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
    const double left = m.bounds.x / s, top = m.bounds.y / s;
    const double right = left + m.bounds.width / s, bottom = top + m.bounds.height / s;
    const double dx = x < left ? left - x : (x >= right ? x - right : 0);
    const double dy = y < top ? top - y : (y >= bottom ? y - bottom : 0);
    if (dx + dy < best_distance) {
      best = &m;
      best_distance = dx + dy;
    }
  }
  const double s = best && best->scale_factor > 0 ? best->scale_factor : 1.0;
  return {static_cast<LONG>(std::lround(x * s)), static_cast<LONG>(std::lround(y * s))};
}

}  // namespace

POINT engine::place_origin(const window_place& place) {
  return physical_position(place.x, place.y, monitors_impl());
}

void engine::place_new_window(window_entry& e, const webview_options& options) {
  const window_record& w = *options.record;
  const HWND hwnd = e.hwnd;
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  UINT dpi = GetDpiForWindow(hwnd);
  if (dpi == 0) dpi = default_dpi;
  const double width = options.place ? options.place->width : w.width;
  const double height = options.place ? options.place->height : w.height;
  RECT outer{0, 0, to_physical(width, dpi), to_physical(height, dpi)};
  AdjustWindowRectExForDpi(&outer, style, FALSE, ex_style, dpi);
  const LONG cx = outer.right - outer.left, cy = outer.bottom - outer.top;

  if (options.place) {
    // Made on the place's monitor (create_window), so the DPI is that monitor's already.
    const POINT at = place_origin(*options.place);
    RECT normal{at.x, at.y, at.x + cx, at.y + cy};
    const POINT offset = workspace_offset(normal, ex_style);
    OffsetRect(&normal, -offset.x, -offset.y);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.showCmd = SW_HIDE;  // shown with its first page
    placement.rcNormalPosition = normal;
    SetWindowPlacement(hwnd, &placement);
    return;
  }
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  int x = 0, y = 0;
  if (w.x && w.y) {
    x = to_physical(*w.x, dpi);
    y = to_physical(*w.y, dpi);
  } else if (w.center) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
    x = mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - cx) / 2;
    y = mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - cy) / 2;
  } else {
    flags |= SWP_NOMOVE;
  }
  SetWindowPos(hwnd, nullptr, x, y, cx, cy, flags);
}

std::optional<window_place> engine::place_impl(window_base& w) {
  auto& e = static_cast<window_entry&>(w);
  if (!e.hwnd || !e.shown || (e.web && e.web->fullscreen())) return std::nullopt;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(e.hwnd, &placement)) return std::nullopt;
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(e.hwnd, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(e.hwnd, GWL_EXSTYLE));
  RECT normal = placement.rcNormalPosition;
  const POINT offset = workspace_offset(normal, ex_style);
  OffsetRect(&normal, offset.x, offset.y);
  const UINT dpi = dpi_of(MonitorFromRect(&normal, MONITOR_DEFAULTTONEAREST));
  const RECT frame = frame_of(style, ex_style, dpi);
  const int client_w = (normal.right - normal.left) - (frame.right - frame.left);
  const int client_h = (normal.bottom - normal.top) - (frame.bottom - frame.top);
  window_place place;
  place.x = to_logical(normal.left, dpi);
  place.y = to_logical(normal.top, dpi);
  place.width = static_cast<std::uint32_t>(std::max(0, to_logical(client_w, dpi)));
  place.height = static_cast<std::uint32_t>(std::max(0, to_logical(client_h, dpi)));
  place.maximized = (style & WS_MAXIMIZE) != 0 || (placement.showCmd == SW_SHOWMINIMIZED &&
                                                   (placement.flags & WPF_RESTORETOMAXIMIZED) != 0);
  return place;
}

void engine::show_window(window_entry& window) {
  if (!window.hwnd || !window.record || !window.record->visible) return;
  const window_record& w = *window.record;
  window.shown = true;
  ShowWindow(window.hwnd, window.open_maximized ? SW_SHOWMAXIMIZED
                          : w.focus             ? SW_SHOWNORMAL
                                                : SW_SHOWNOACTIVATE);
  if (w.focus) SetForegroundWindow(window.hwnd);
}

// A window not shown yet appears by itself, focused as its record says, once its first page has
// come.
void engine::present_window_impl(window_base& w) {
  auto& e = static_cast<window_entry&>(w);
  if (!e.hwnd || !e.shown) return;
  if (!IsWindowVisible(e.hwnd)) ShowWindow(e.hwnd, SW_SHOW);
  if (IsIconic(e.hwnd)) ShowWindow(e.hwnd, SW_RESTORE);
  SetForegroundWindow(e.hwnd);
}

void engine::present_windows_impl() {
  for (window_base* w : open_windows()) present_window_impl(*w);
}

bool engine::close_or_hide(window_entry& e) {
  const bool hide = is_main(e.label()) && background_ && tray_ && tray_->present() && !closing_all_;
  if (engine_host* h = host()) h->on_window_left(e.label(), place_impl(e));
  if (!hide) return false;
  ShowWindow(e.hwnd, SW_HIDE);
  return true;
}

}  // namespace shell::wv2
