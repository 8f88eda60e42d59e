// The engine: the process's set-up (DPI awareness, COM, the window class, the UI queue), the
// message loop, monitors and the cursor.
#include <windows.h>
// windows.h first
#include <commctrl.h>
#include <objbase.h>
#include <shellscalingapi.h>

#include "shell/core/fatal.hh"
#include "shell/platform/win32/text.hh"
#include "shell/win32/wv2.hh"
#include "shell/win32/wv2_ui_queue.hh"

// The manifest binds version 6 of the Common Controls library for the process. TaskDialogIndirect
// exists only in that version, and importing it at load time is what holds the two together: on
// Windows, an executable whose manifest lost the dependency fails to load instead of running with
// the old controls. Nothing calls it; the import is the point.
[[gnu::used]] static const auto require_common_controls_6 = &TaskDialogIndirect;

namespace shell {

result<std::unique_ptr<engine_base>> make_engine() {
  // Per-monitor awareness (v2) is set here at run time, before any window exists: the manifest
  // declares none. Older systems only know v1; a process whose awareness is already fixed keeps
  // it (ERROR_ACCESS_DENIED).
  if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) &&
      GetLastError() != ERROR_ACCESS_DENIED)
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);

  // WebView2 and the shell's execution of URLs both want a single-threaded apartment.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr))
    return fail(errc::startup,
                "COM initialisation failed: " + win32::system_error_text(static_cast<DWORD>(hr)));

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;  // each window's behaviour is attached as a subclass
  wc.hInstance = GetModuleHandleW(nullptr);
  // No class cursor or icon: the program loads no icon, image or resource of any kind; the web
  // view sets the cursor over the client area, and each window gets its icon from raw pixels.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = wv2::window_class_name;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(errc::startup,
                "cannot register the window class: " + win32::system_error_text(GetLastError()));
  // The UI thread's queue: the page bridge's answers and the core's jobs come back through it.
  auto ui = wv2::ui_queue::start();
  if (!ui) return fail(errc::startup, std::move(ui).error().message);
  return std::unique_ptr<engine_base>(std::make_unique<wv2::engine>(std::move(*ui)));
}

namespace wv2 {
namespace {

using win32::narrow;
using win32::system_error_text;

monitor_info describe(HMONITOR monitor) {
  MONITORINFOEXW mi{};
  mi.cbSize = sizeof mi;
  monitor_info info;
  if (!GetMonitorInfoW(monitor, &mi)) return info;
  info.name = narrow(mi.szDevice);
  info.bounds = to_rect(mi.rcMonitor);
  info.work_area = to_rect(mi.rcWork);
  UINT dpi_x = default_dpi, dpi_y = default_dpi;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = default_dpi;
  info.scale_factor = static_cast<double>(dpi_x) / default_dpi;
  return info;
}

}  // namespace

physical_rect to_rect(const RECT& r) {
  return {r.left, r.top, static_cast<std::uint32_t>(r.right - r.left),
          static_cast<std::uint32_t>(r.bottom - r.top)};
}

engine::engine(std::shared_ptr<bridge::ui_thread> ui) : engine_base(std::move(ui)) {}

engine::~engine() {
  // Each window leaves the table through its WM_NCDESTROY.
  for (window_base* w : open_windows()) DestroyWindow(static_cast<window_entry*>(w)->hwnd);
}

void engine::close_windows_impl() {
  quit_all();
}

int engine::run_impl() {
  running_ = true;
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) {
      running_ = false;
      report_fatal("the window message loop failed: " + system_error_text(GetLastError()));
      return fatal_exit_status;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  running_ = false;
  return static_cast<int>(msg.wParam);
}

void engine::quit_impl() {
  if (running_) PostQuitMessage(0);
}

std::vector<monitor_info> engine::monitors_impl() {
  std::vector<monitor_info> all;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM out) -> BOOL {
        reinterpret_cast<std::vector<monitor_info>*>(out)->push_back(describe(m));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

std::optional<monitor_info> engine::primary_monitor_impl() {
  return describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<monitor_info> engine::monitor_of_impl(window_base& w) {
  return describe(MonitorFromWindow(static_cast<window_entry&>(w).hwnd, MONITOR_DEFAULTTONEAREST));
}

std::optional<std::pair<double, double>> engine::cursor_position_impl() {
  POINT p;
  if (!GetCursorPos(&p)) return std::nullopt;
  return std::pair<double, double>(p.x, p.y);
}

}  // namespace wv2
}  // namespace shell
