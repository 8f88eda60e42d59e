// A window from its record: the top-level window with its icon and web view, its messages, and the
// window's state and actions.
#include <windows.h>
// windows.h first
#include <commctrl.h>
#include <shellscalingapi.h>

#include <cmath>
#include <vector>

#include "shell/platform/folders.hh"
#include "shell/platform/win32/text.hh"
#include "shell/win32/wv2.hh"

namespace shell::wv2 {
namespace {

using win32::narrow;
using win32::system_error_text;
using win32::widen;

constexpr UINT_PTR window_subclass_id = 1;

DWORD style_for(const window_record& w) {
  DWORD style = w.decorations
                    ? WS_OVERLAPPEDWINDOW
                    : WS_POPUP | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  if (!w.resizable) style &= ~WS_THICKFRAME;
  if (!w.maximizable) style &= ~WS_MAXIMIZEBOX;
  if (!w.minimizable) style &= ~WS_MINIMIZEBOX;
  return style;
}

DWORD ex_style_for(const window_record& w) {
  DWORD ex = 0;
  if (w.always_on_top) ex |= WS_EX_TOPMOST;
  if (w.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
  return ex;
}

// A 32-bit icon with the straight RGBA pixels of `icon`; nullptr when it cannot be made.
HICON icon_from_rgba(const rgba_icon& icon) {
  const auto w = static_cast<LONG>(icon.width), h = static_cast<LONG>(icon.height);
  if (w <= 0 || h <= 0 || icon.rgba.size() != static_cast<std::size_t>(w) * h * 4) return nullptr;

  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down, like the RGBA rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {  // RGBA -> BGRA, alpha straight
    out[i + 0] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i + 0];
    out[i + 3] = icon.rgba[i + 3];
  }
  // The AND mask is all zero: with a 32-bit colour bitmap the alpha channel decides.
  std::vector<std::uint8_t> mask_bits(static_cast<std::size_t>((w + 15) / 16) * 2 * h, 0);
  HBITMAP mask = CreateBitmap(w, h, 1, 1, mask_bits.data());
  HICON result = nullptr;
  if (mask) {
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmMask = mask;
    ii.hbmColor = color;
    result = CreateIconIndirect(&ii);  // copies both bitmaps
    DeleteObject(mask);
  }
  DeleteObject(color);
  return result;
}

}  // namespace

window_entry::~window_entry() {
  web.reset();
  if (icon) DestroyIcon(icon);
}

window_entry* engine::find(HWND hwnd) const {
  for (window_base* w : open_windows())
    if (static_cast<window_entry*>(w)->hwnd == hwnd) return static_cast<window_entry*>(w);
  return nullptr;
}

result<window_entry*> engine::create_window(const webview_options& options) {
  const window_record& w = *options.record;
  const DWORD style = style_for(w), ex_style = ex_style_for(w);

  // Made hidden, on the monitor of its saved place or where the system places new windows, so
  // that its size can be worked out from the DPI of the monitor that it landed on.
  POINT at{CW_USEDEFAULT, CW_USEDEFAULT};
  if (options.place) at = place_origin(*options.place);
  const int size = options.place ? 1 : CW_USEDEFAULT;
  HWND hwnd =
      CreateWindowExW(ex_style, window_class_name, widen(w.title).c_str(), style, at.x, at.y, size,
                      size, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd)
    return fail(errc::platform, "cannot create the window: " + system_error_text(GetLastError()));

  auto entry = std::make_unique<window_entry>(w.label);
  entry->record = &w;
  entry->hwnd = hwnd;
  entry->open_maximized = options.place ? options.place->maximized : w.maximized;
  auto adopted = adopt_window(std::move(entry));
  if (!adopted) {
    DestroyWindow(hwnd);
    return unexpected<error>(std::move(adopted).error());
  }
  window_entry& e = static_cast<window_entry&>(**adopted);
  if (main_label_.empty()) {
    main_label_ = w.label;
    program_icon_copy_.assign(options.icon.rgba.begin(), options.icon.rgba.end());
    program_icon_ = {program_icon_copy_, options.icon.width, options.icon.height};
  }
  SetWindowSubclass(hwnd, window_proc, window_subclass_id, reinterpret_cast<DWORD_PTR>(this));
  // The shell's message reaches the window even when this program runs elevated.
  ChangeWindowMessageFilterEx(hwnd, taskbar_button_created_, MSGFLT_ALLOW, nullptr);
  place_new_window(e, options);

  if (!w.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  if (is_main(w.label)) add_settings_to_system_menu(e);
  e.icon = icon_from_rgba(options.icon);
  if (e.icon) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(e.icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(e.icon));
  }
  return &e;
}

result<void> engine::open_window_impl(const webview_options& options) {
  // The web engine is found next: without it no window is made at all.
  if (!runtime_) {
    auto runtime = webview2_runtime::find(known_folder_path(known_folder::executable).value_or(""));
    if (!runtime) return unexpected<error>(std::move(runtime).error());
    runtime_ = std::move(*runtime);
  }
  auto w = create_window(options);
  if (!w) return unexpected<error>(std::move(w).error());
  window_entry& e = **w;
  // The window stays hidden until the web view has shown its first page, so that its first
  // picture is that page; a failed start shows nothing.
  webview_site site;
  site.window = e.hwnd;
  site.label = options.record->label;
  site.owner = this;
  site.on_first_paint = [this, &e] { show_window(e); };
  auto web = webview_host::create(runtime_, std::move(site), options);
  if (!web) {
    DestroyWindow(e.hwnd);  // leaves the table through WM_NCDESTROY
    return unexpected<error>(std::move(web).error());
  }
  e.web = std::move(*web);
  return {};
}

LRESULT CALLBACK engine::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                     DWORD_PTR self) {
  auto* eng = reinterpret_cast<engine*>(self);
  // Called from the message loop: nothing may escape into it.
  try {
    window_entry* e = eng->find(hwnd);
    webview_host* web = e ? e->web.get() : nullptr;
    if (msg == eng->taskbar_button_created_ && msg != 0 && e) eng->taskbar_button_created(*e);
    switch (msg) {
      case WM_SIZE:
        if (web) {
          RECT client{};
          if (wparam != SIZE_MINIMIZED) GetClientRect(hwnd, &client);
          web->fit(client);
        }
        break;
      case WM_MOVE:
        if (web) web->window_moved();
        break;
      case WM_DPICHANGED: {
        // Moved to a monitor of another scale: take the size the system proposes, which keeps
        // the client area at the same logical size (the web view follows through WM_SIZE).
        const auto* r = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_ACTIVATE: {
        // The default handling gives the focus to the window itself; the web view takes it.
        LRESULT result = DefSubclassProc(hwnd, msg, wparam, lparam);
        if (web && LOWORD(wparam) != WA_INACTIVE && !IsIconic(hwnd)) web->focus();
        return result;
      }
      case WM_SHOWWINDOW:
        // Shown or hidden by ShowWindow (hidden while running in the background): the web view
        // follows, and its page knows whether it can be seen.
        if (web && lparam == 0) {
          RECT client{};
          if (wparam && !IsIconic(hwnd)) GetClientRect(hwnd, &client);
          web->fit(client);
        }
        break;
      case WM_CLOSE:
        if (e && eng->close_or_hide(*e)) return 0;
        break;
      case WM_SYSCOMMAND:
        if ((wparam & 0xfff0) == settings_system_command && e && eng->is_main(e->label())) {
          eng->open_settings();
          return 0;
        }
        break;
      case WM_DESTROY:
        if (web) web->close();
        break;
      case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, window_proc, window_subclass_id);
        // The core forgets the window and its page; after the last one the loop ends with
        // status 0.
        if (e) {
          e->hwnd = nullptr;
          eng->window_closed(*e);
        }
        return DefSubclassProc(hwnd, msg, wparam, lparam);
      default:
        break;
    }
  } catch (...) {
    // A window message that could not be handled is left to the default handling.
  }
  return DefSubclassProc(hwnd, msg, wparam, lparam);
}

window_state engine::window_impl(window_base& w) {
  HWND h = static_cast<window_entry&>(w).hwnd;
  window_state s;
  int n = GetWindowTextLengthW(h);
  std::wstring title(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(h, title.data(), n + 1);
  title.resize(static_cast<std::size_t>(n));
  s.title = narrow(title);
  RECT client{}, outer{};
  GetClientRect(h, &client);
  POINT origin{0, 0};
  ClientToScreen(h, &origin);
  OffsetRect(&client, origin.x, origin.y);
  GetWindowRect(h, &outer);
  s.inner = to_rect(client);
  s.outer = to_rect(outer);
  s.scale_factor = static_cast<double>(GetDpiForWindow(h)) / default_dpi;
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE));
  s.focused = GetForegroundWindow() == h;
  s.maximized = IsZoomed(h);
  s.minimized = IsIconic(h);
  if (const auto& web = static_cast<window_entry&>(w).web) s.fullscreen = web->fullscreen();
  s.visible = IsWindowVisible(h);
  s.decorated = (style & WS_CAPTION) != 0;
  s.resizable = (style & WS_THICKFRAME) != 0;
  s.maximizable = (style & WS_MAXIMIZEBOX) != 0;
  s.minimizable = (style & WS_MINIMIZEBOX) != 0;
  s.closable = !(GetMenuState(GetSystemMenu(h, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
  s.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
  s.enabled = IsWindowEnabled(h);
  return s;
}

result<void> engine::toggle_maximize_impl(window_base& w) {
  HWND h = static_cast<window_entry&>(w).hwnd;
  ShowWindow(h, IsZoomed(h) ? SW_RESTORE : SW_MAXIMIZE);
  return {};
}

result<void> engine::toggle_devtools_impl(window_base& w) {
  auto& e = static_cast<window_entry&>(w);
  if (!e.web) return fail(errc::not_found, "window not found");
  return e.web->toggle_devtools();
}

result<void> engine::set_zoom_impl(window_base& w, double zoom) {
  auto& e = static_cast<window_entry&>(w);
  if (!e.web) return fail(errc::not_found, "window not found");
  return e.web->set_zoom(zoom);
}

void engine::push_to_pages_impl(window_base& w, std::string_view message) {
  if (auto& e = static_cast<window_entry&>(w); e.web) e.web->push_to_pages(message);
}

}  // namespace shell::wv2
