// The taskbar button of a window: the overlay icon of its unread count, drawn here at run time,
// and the shell's taskbar list and FlashWindowEx behind taskbar_button.
#include "shell/win32/wv2_taskbar.hh"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "shell/platform/win32/text.hh"
#include "shell/win32/wv2_com.hh"
#include "shell/win32/wv2_com_util.hh"

namespace shell::wv2 {
namespace {

using win32::system_error_text;
using win32::widen;

// The disc's colour; the count is white on it (a contrast of about 5 : 1).
constexpr std::uint8_t disc_red = 0xd1, disc_green = 0x34, disc_blue = 0x38;

// A GDI object (a bitmap, a font), deleted with its owner.
template <class H>
class gdi_object {
 public:
  explicit gdi_object(H handle) : handle_(handle) {}
  gdi_object(const gdi_object&) = delete;
  gdi_object& operator=(const gdi_object&) = delete;
  ~gdi_object() {
    if (handle_) DeleteObject(handle_);
  }
  H get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  H handle_;
};

// A memory device context. What was selected into it is put back before it is deleted, so it
// goes before the objects selected into it.
class memory_dc {
 public:
  memory_dc() : dc_(CreateCompatibleDC(nullptr)) {}
  memory_dc(const memory_dc&) = delete;
  memory_dc& operator=(const memory_dc&) = delete;
  ~memory_dc() {
    if (!dc_) return;
    for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) SelectObject(dc_, *it);
    DeleteDC(dc_);
  }
  HDC get() const { return dc_; }
  // False when the object could not be selected.
  bool select(HGDIOBJ object) {
    HGDIOBJ old = dc_ && object ? SelectObject(dc_, object) : nullptr;
    if (!old || old == HGDI_ERROR) return false;
    replaced_.push_back(old);
    return true;
  }

 private:
  HDC dc_;
  std::vector<HGDIOBJ> replaced_;
};

// A square 32-bit top-down bitmap, all zero at first, whose pixels (BGRA) this program reads and
// writes.
class pixel_bitmap {
 public:
  explicit pixel_bitmap(int size) : bitmap_(make(size, &bits_)) {
    if (bits_) std::fill_n(pixels(), static_cast<std::size_t>(size) * size * 4, std::uint8_t{0});
  }
  HBITMAP get() const { return bitmap_.get(); }
  std::uint8_t* pixels() const { return bitmap_ ? static_cast<std::uint8_t*>(bits_) : nullptr; }

 private:
  static HBITMAP make(int size, void** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = size;
    bi.bmiHeader.biHeight = -size;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
  }

  void* bits_ = nullptr;  // before bitmap_: make() fills it in
  gdi_object<HBITMAP> bitmap_;
};

// How much of each pixel of a square of `size` pixels the text covers (0 to 255), the text white
// and bold, centred on its digits' middle. One character fills three quarters of the square, two
// ("9+") five eighths.
result<std::vector<std::uint8_t>> text_coverage(const std::wstring& text, int size) {
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(size) * size, 0);
  if (text.empty()) return coverage;
  pixel_bitmap canvas(size);
  LOGFONTW lf{};
  lf.lfHeight = -(text.size() == 1 ? size * 3 / 4 : size * 5 / 8);
  lf.lfWeight = FW_BOLD;
  lf.lfQuality = ANTIALIASED_QUALITY;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::wstring_view face = L"Segoe UI";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  gdi_object<HFONT> font(CreateFontIndirectW(&lf));
  memory_dc dc;
  if (!canvas.pixels() || !font || !dc.select(canvas.get()) || !dc.select(font.get()))
    return fail(errc::platform, "the overlay icon's text could not be drawn");
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc.get(), &metrics);
  const int digit_height = metrics.tmAscent - metrics.tmInternalLeading;
  SetTextColor(dc.get(), RGB(255, 255, 255));
  SetBkMode(dc.get(), TRANSPARENT);
  SetTextAlign(dc.get(), TA_BASELINE | TA_CENTER);
  TextOutW(dc.get(), size / 2, (size + digit_height) / 2, text.c_str(),
           static_cast<int>(text.size()));
  GdiFlush();
  const std::uint8_t* px = canvas.pixels();
  for (std::size_t i = 0; i < coverage.size(); ++i)
    coverage[i] = std::max({px[i * 4], px[i * 4 + 1], px[i * 4 + 2]});
  return coverage;
}

// How much of pixel (x, y) the disc filling a square of `size` pixels covers (0 to 255), from 4 x 4
// samples, so that its edge is smooth.
std::uint8_t disc_coverage(int x, int y, int size) {
  const double centre = size / 2.0, radius_squared = centre * centre;
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double dx = x + (sx + 0.5) / 4 - centre, dy = y + (sy + 0.5) / 4 - centre;
      if (dx * dx + dy * dy <= radius_squared) ++inside;
    }
  }
  return static_cast<std::uint8_t>(inside * 255 / 16);
}

std::uint8_t blend(std::uint8_t from, std::uint8_t to, std::uint8_t amount) {
  return static_cast<std::uint8_t>((from * (255 - amount) + to * amount + 127) / 255);
}

// The shell's taskbar list for one window, made when first needed. A list that could not be made,
// or whose last call failed, is made again once the shell has made the window's button again.
class shell_taskbar_button final : public taskbar_button {
 public:
  explicit shell_taskbar_button(HWND window) : window_(window) {}

  HRESULT set_overlay(const overlay_icon* icon, const std::wstring& description) override {
    if (!list_) {
      if (failed_) return last_error_;
      if (HRESULT hr = make_list(); FAILED(hr)) return remember(hr);
    }
    return remember(
        list_->SetOverlayIcon(window_, icon ? icon->get() : nullptr, description.c_str()));
  }

  void flash() override {
    FLASHWINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = window_;
    info.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    FlashWindowEx(&info);
  }

  void button_created() override {
    if (!failed_) return;
    list_ = nullptr;
    failed_ = false;
  }

 private:
  HRESULT make_list() {
    com_ptr<com::ITaskbarList3> list;
    HRESULT hr = CoCreateInstance(com::taskbar_list_clsid, nullptr, CLSCTX_INPROC_SERVER,
                                  com::ITaskbarList3::iid, reinterpret_cast<void**>(list.put()));
    if (SUCCEEDED(hr) && !list) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = list->HrInit();
    if (SUCCEEDED(hr)) list_ = std::move(list);
    return hr;
  }
  HRESULT remember(HRESULT hr) {
    failed_ = FAILED(hr);
    last_error_ = hr;
    return hr;
  }

  HWND window_;
  com_ptr<com::ITaskbarList3> list_;
  bool failed_ = false;
  HRESULT last_error_ = S_OK;
};

}  // namespace

result<std::vector<std::uint8_t>> draw_count_disc(const unread_badge& badge, int size) {
  if (badge.shown == unread_badge::kind::none)
    return fail(errc::invalid_argument, "there is no count to draw");
  auto text_cover = text_coverage(widen(unread_icon_text(badge)), size);
  if (!text_cover) return unexpected<error>(std::move(text_cover).error());
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * size + x;
      const std::uint8_t ink = (*text_cover)[i];
      px[i * 4 + 0] = blend(disc_blue, 255, ink);  // BGRA, alpha straight
      px[i * 4 + 1] = blend(disc_green, 255, ink);
      px[i * 4 + 2] = blend(disc_red, 255, ink);
      px[i * 4 + 3] = disc_coverage(x, y, size);
    }
  }
  return px;
}

result<icon_handle> icon_from_bgra(const std::uint8_t* bgra, int width, int height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  gdi_object<HBITMAP> colour(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  // The AND mask is all zero: with a 32-bit colour bitmap the alpha channel decides.
  const std::vector<std::uint8_t> mask_bits(
      static_cast<std::size_t>((width + 15) / 16) * 2 * height, 0);
  gdi_object<HBITMAP> mask(CreateBitmap(width, height, 1, 1, mask_bits.data()));
  if (!bits || !colour || !mask)
    return fail(errc::platform, "the icon's bitmaps could not be made");
  std::copy_n(bgra, static_cast<std::size_t>(width) * height * 4, static_cast<std::uint8_t*>(bits));
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask.get();
  info.hbmColor = colour.get();
  icon_handle icon(CreateIconIndirect(&info));  // copies both bitmaps
  if (!icon)
    return fail(errc::platform, "the icon could not be made: " + system_error_text(GetLastError()));
  return icon;
}

result<overlay_icon> overlay_icon::draw(const unread_badge& badge, UINT dpi) {
  int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  if (size <= 0) size = MulDiv(16, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
  auto disc = draw_count_disc(badge, size);
  if (!disc) return unexpected<error>(std::move(disc).error());
  auto icon = icon_from_bgra(disc->data(), size, size);
  if (!icon) return unexpected<error>(std::move(icon).error());
  return overlay_icon(std::move(*icon), unread_icon_text(badge), size);
}

std::unique_ptr<taskbar_button> make_shell_taskbar_button(HWND window) {
  return std::make_unique<shell_taskbar_button>(window);
}

}  // namespace shell::wv2
