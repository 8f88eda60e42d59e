// Running in the background: the notification-area icon (its picture, tooltip, clicks and menu)
// and what the engine does with it: closing the main window hides it while the icon is there.
#include "shell/win32/wv2_tray.hh"

#include <windowsx.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "shell/platform/win32/text.hh"
#include "shell/win32/wv2.hh"

namespace shell::wv2 {
namespace {

using win32::widen;

// The program's icon (straight RGBA, any size) at `size` x `size` pixels in BGRA with straight
// alpha: each pixel the average of the source pixels it covers, weighted by their alpha.
std::vector<std::uint8_t> scaled_program_icon(const rgba_icon& icon, int size) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4, 0);
  const auto w = static_cast<int>(icon.width), h = static_cast<int>(icon.height);
  if (w <= 0 || h <= 0 || icon.rgba.size() != static_cast<std::size_t>(w) * h * 4) return out;
  for (int y = 0; y < size; ++y) {
    const double y0 = static_cast<double>(y) * h / size, y1 = static_cast<double>(y + 1) * h / size;
    for (int x = 0; x < size; ++x) {
      const double x0 = static_cast<double>(x) * w / size,
                   x1 = static_cast<double>(x + 1) * w / size;
      std::array<double, 4> sum{};  // red, green, blue weighted by alpha; alpha
      for (int sy = static_cast<int>(y0); sy < std::min(h, static_cast<int>(std::ceil(y1))); ++sy) {
        const double wy = std::min(y1, sy + 1.0) - std::max(y0, static_cast<double>(sy));
        for (int sx = static_cast<int>(x0); sx < std::min(w, static_cast<int>(std::ceil(x1)));
             ++sx) {
          const double wx = std::min(x1, sx + 1.0) - std::max(x0, static_cast<double>(sx));
          const std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(sy) * w + sx) * 4];
          const double a = p[3] * wx * wy;
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * a;
          sum[3] += a;
        }
      }
      const double area = (x1 - x0) * (y1 - y0);
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * size + x) * 4];
      if (sum[3] <= 0) continue;
      o[0] = static_cast<std::uint8_t>(std::lround(sum[2] / sum[3]));  // BGRA
      o[1] = static_cast<std::uint8_t>(std::lround(sum[1] / sum[3]));
      o[2] = static_cast<std::uint8_t>(std::lround(sum[0] / sum[3]));
      o[3] = static_cast<std::uint8_t>(std::lround(std::min(255.0, sum[3] / area)));
    }
  }
  return out;
}

// Puts `top` (a square of `top_size` pixels) over `base` (one of `size`) with its lower right
// corner on base's; both BGRA with straight alpha.
void draw_over(std::vector<std::uint8_t>& base, int size, const std::vector<std::uint8_t>& top,
               int top_size) {
  const int offset = size - top_size;
  for (int y = 0; y < top_size; ++y) {
    for (int x = 0; x < top_size; ++x) {
      const std::uint8_t* t = &top[(static_cast<std::size_t>(y) * top_size + x) * 4];
      std::uint8_t* b = &base[(static_cast<std::size_t>(y + offset) * size + x + offset) * 4];
      const double ta = t[3] / 255.0, ba = b[3] / 255.0;
      const double out_a = ta + ba * (1 - ta);
      if (out_a <= 0) continue;
      for (int c = 0; c < 3; ++c)
        b[c] = static_cast<std::uint8_t>(std::lround((t[c] * ta + b[c] * ba * (1 - ta)) / out_a));
      b[3] = static_cast<std::uint8_t>(std::lround(out_a * 255));
    }
  }
}

}  // namespace

std::wstring tray_tooltip(const unread_badge& count) {
  switch (count.shown) {
    case unread_badge::kind::none:
      return L"Movra";
    case unread_badge::kind::mark:
      return L"Movra \u2013 unread";
    case unread_badge::kind::count:
      break;
  }
  return L"Movra \u2013 " + widen(unread_icon_text(count)) + L" unread";
}

result<std::vector<std::uint8_t>> tray_picture(const rgba_icon& program, const unread_badge& count,
                                               int size) {
  std::vector<std::uint8_t> picture = scaled_program_icon(program, size);
  if (count.shown == unread_badge::kind::none) return picture;
  const int disc_size = std::max(1, size * 3 / 4);
  auto disc = draw_count_disc(count, disc_size);
  if (!disc) return unexpected<error>(std::move(disc).error());
  draw_over(picture, size, *disc, disc_size);
  return picture;
}

// --- The icon ------------------------------------------------------------------------------

tray_icon::tray_icon(notify_icon_fn notify, const rgba_icon& program, tray_actions actions)
    : notify_(std::move(notify)),
      program_rgba_(program.rgba.begin(), program.rgba.end()),
      program_{program_rgba_, program.width, program.height},
      actions_(std::move(actions)) {}

result<std::unique_ptr<tray_icon>> tray_icon::add(notify_icon_fn notify, const rgba_icon& program,
                                                  const unread_badge& count, tray_actions actions) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = tray_window_class_name;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(errc::platform, "the notification-area icon's window class cannot be registered: " +
                                    win32::system_error_text(GetLastError()));
  std::unique_ptr<tray_icon> tray(new tray_icon(std::move(notify), program, std::move(actions)));
  tray->count_ = count;
  // A top-level window that is never shown: the shell's broadcast reaches it.
  tray->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, tray_window_class_name, L"Movra", WS_POPUP, 0,
                                  0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!tray->window_)
    return fail(errc::platform, "the notification-area icon's window cannot be made: " +
                                    win32::system_error_text(GetLastError()));
  SetWindowLongPtrW(tray->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  // The shell's message reaches the window even when this program runs elevated.
  ChangeWindowMessageFilterEx(tray->window_, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
  if (!tray->add_to_shell())
    return fail(errc::platform, "the notification area did not take the program's icon");
  return tray;
}

tray_icon::~tray_icon() {
  if (present_) {
    NOTIFYICONDATAW d = data(0);
    notify_(NIM_DELETE, &d);
  }
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

NOTIFYICONDATAW tray_icon::data(UINT flags) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = window_;
  d.uID = tray_icon_id;
  d.uFlags = flags;
  d.uCallbackMessage = tray_callback_message;
  d.hIcon = picture_.get();
  const std::wstring tip = tray_tooltip(count_);
  tip.copy(d.szTip, std::size(d.szTip) - 1);
  return d;
}

// The picture at the size of a small icon at the system's DPI, which the notification area
// uses. When it cannot be drawn, the icon keeps the picture it had.
void tray_icon::draw() {
  const UINT dpi = GetDpiForSystem();
  int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  if (size <= 0) size = MulDiv(16, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
  auto pixels = tray_picture(program_, count_, size);
  if (!pixels) return;
  if (auto icon = icon_from_bgra(pixels->data(), size, size)) picture_ = std::move(*icon);
}

bool tray_icon::add_to_shell() {
  draw();
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  present_ = notify_(NIM_ADD, &d) != FALSE;
  if (!present_) return false;
  d.uVersion = NOTIFYICON_VERSION_4;
  version_4_ = notify_(NIM_SETVERSION, &d) != FALSE;
  return true;
}

void tray_icon::show_count(const unread_badge& count) {
  if (count == count_) return;
  count_ = count;
  if (!present_) return;
  draw();
  NOTIFYICONDATAW d = data(NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  notify_(NIM_MODIFY, &d);
}

menu_handle tray_icon::make_menu() {
  menu_handle menu(CreatePopupMenu());
  if (!menu) return menu;
  AppendMenuW(menu.get(), MF_STRING, tray_show, L"&Show Movra");
  AppendMenuW(menu.get(), MF_STRING, tray_settings, L"S&ettings\u2026");
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu.get(), MF_STRING, tray_quit, L"&Quit Movra");
  SetMenuDefaultItem(menu.get(), tray_show, FALSE);
  return menu;
}

// The menu at `at`, in front (so that a click elsewhere closes it), its command coming back as
// WM_COMMAND; the empty message afterwards lets the menu close properly.
void tray_icon::show_menu(POINT at) {
  menu_handle menu = make_menu();
  if (!menu) return;
  SetForegroundWindow(window_);
  UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(menu.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, window_,
                   nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

// Version 4 reports a click as NIN_SELECT (NIN_KEYSELECT from the keyboard) and the menu's
// request as WM_CONTEXTMENU with the place in `wparam`; the older versions report the buttons.
void tray_icon::on_callback(WPARAM wparam, LPARAM lparam) {
  const UINT event = version_4_ ? LOWORD(lparam) : static_cast<UINT>(lparam);
  POINT at{};
  if (version_4_) {
    at = {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
  } else {
    GetCursorPos(&at);
  }
  if (version_4_ ? (event == NIN_SELECT || event == NIN_KEYSELECT) : event == WM_LBUTTONUP) {
    if (actions_.show) actions_.show();
  } else if (version_4_ ? event == WM_CONTEXTMENU : event == WM_RBUTTONUP) {
    show_menu(at);
  }
}

LRESULT CALLBACK tray_icon::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<tray_icon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Called from the message loop: nothing may escape into it.
  try {
    if (self && msg == tray_callback_message) {
      self->on_callback(wparam, lparam);
      return 0;
    }
    if (self && msg == self->taskbar_created_ && msg != 0) {
      // Explorer made the taskbar anew: the icon is gone with the old one.
      if (!self->add_to_shell() && self->actions_.lost) self->actions_.lost();
      return 0;
    }
    if (self && msg == WM_COMMAND && HIWORD(wparam) == 0) {
      const std::function<void()>* action = nullptr;
      switch (LOWORD(wparam)) {
        case tray_show:
          action = &self->actions_.show;
          break;
        case tray_settings:
          action = &self->actions_.settings;
          break;
        case tray_quit:
          action = &self->actions_.quit;
          break;
        default:
          break;
      }
      if (action && *action) (*action)();
      return 0;
    }
  } catch (...) {
    // A tray message that could not be handled is left to the default handling.
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// --- The engine's side ---------------------------------------------------------------------

background_support engine::background_impl() {
  return {true, ""};
}

result<void> engine::set_background_impl(bool on) {
  if (!on) {
    background_ = false;
    tray_.reset();
    show_hidden_main();  // nothing else would bring it back
    return {};
  }
  if (!tray_) {
    std::weak_ptr<engine*> weak = self_;
    auto with_engine = [weak](void (engine::*what)()) {
      return [weak, what] {
        if (auto self = weak.lock()) ((**self).*what)();
      };
    };
    tray_actions actions{
        .show = with_engine(&engine::present_main),
        .settings = with_engine(&engine::open_settings),
        .quit = with_engine(&engine::quit_all),
        .lost = with_engine(&engine::show_hidden_main),
    };
    auto tray = tray_icon::add(notify_, program_icon_, unread_program(), std::move(actions));
    if (!tray) return unexpected<error>(std::move(tray).error());
    tray_ = std::move(*tray);
  }
  background_ = true;
  return {};
}

void engine::present_main() {
  if (window_base* main = engine_base::find(main_label_)) present_window_impl(*main);
}

void engine::show_hidden_main() {
  auto* main = static_cast<window_entry*>(engine_base::find(main_label_));
  if (main && main->shown && main->hwnd && !IsWindowVisible(main->hwnd)) present_window_impl(*main);
}

void engine::quit_all() {
  closing_all_ = true;
  for (window_base* w : open_windows())
    if (HWND h = static_cast<window_entry*>(w)->hwnd) PostMessageW(h, WM_CLOSE, 0, 0);
}

}  // namespace shell::wv2
