// A window's taskbar button as the unread count uses it: a small icon over the program's icon
// (ITaskbarList3::SetOverlayIcon), drawn at run time from the count, and a flash that asks for the
// user's attention (FlashWindowEx). The engine reaches the button through taskbar_button, which
// the tests replace to see what it is asked.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/base/result.hh"
#include "shell/core/unread.hh"

namespace shell::wv2 {

// An icon handle, destroyed with its owner.
class icon_handle {
 public:
  icon_handle() = default;
  explicit icon_handle(HICON icon) : icon_(icon) {}
  icon_handle(icon_handle&& o) noexcept : icon_(std::exchange(o.icon_, nullptr)) {}
  icon_handle& operator=(icon_handle&& o) noexcept {
    if (this != &o) {
      reset();
      icon_ = std::exchange(o.icon_, nullptr);
    }
    return *this;
  }
  icon_handle(const icon_handle&) = delete;
  icon_handle& operator=(const icon_handle&) = delete;
  ~icon_handle() { reset(); }

  HICON get() const { return icon_; }
  explicit operator bool() const { return icon_ != nullptr; }
  void reset() {
    if (icon_) DestroyIcon(std::exchange(icon_, nullptr));
  }

 private:
  HICON icon_ = nullptr;
};

// The disc of a count: a red disc filling a square of `size` pixels with the count in white
// ("1" ... "9", "9+"), or the disc alone for a mark; 32-bit BGRA pixels with straight alpha, the
// top row first. An error for none, or when the system cannot draw the text.
result<std::vector<std::uint8_t>> draw_count_disc(const unread_badge& badge, int size);
// An icon of `width` x `height` 32-bit BGRA pixels with straight alpha, the top row first.
result<icon_handle> icon_from_bgra(const std::uint8_t* bgra, int width, int height);

// The overlay of a count: a red disc the size of a small icon at the window's DPI, with the count
// in white ("1" ... "9", "9+"), or the disc alone for a mark.
class overlay_icon {
 public:
  // Drawn for `badge` (a count or a mark) at `dpi`; an error for none, or when the system cannot
  // make the icon.
  static result<overlay_icon> draw(const unread_badge& badge, UINT dpi);

  HICON get() const { return icon_.get(); }
  // What the disc shows: unread_icon_text (empty for a mark).
  const std::string& text() const { return text_; }
  // Its width and height in pixels.
  int size() const { return size_; }

 private:
  overlay_icon(icon_handle icon, std::string text, int size)
      : icon_(std::move(icon)), text_(std::move(text)), size_(size) {}

  icon_handle icon_;
  std::string text_;
  int size_ = 0;
};

// One window's taskbar button.
class taskbar_button {
 public:
  virtual ~taskbar_button() = default;
  // Shows `icon` over the button, with `description` for screen readers; null removes the
  // overlay (the description is then empty). The icon stays the caller's: the shell copies it.
  virtual HRESULT set_overlay(const overlay_icon* icon, const std::wstring& description) = 0;
  // Flashes the button until the window comes to the foreground.
  virtual void flash() = 0;
  // The shell has made the window's button ("TaskbarButtonCreated": again after Explorer
  // restarted); what the button showed is gone, and the caller shows it again.
  virtual void button_created() = 0;
};

// Makes the taskbar button of a window; the engine makes one per window, when the window first
// shows a count.
using taskbar_button_maker = std::function<std::unique_ptr<taskbar_button>(HWND window)>;

// The shell's own: the taskbar list (CLSID_TaskbarList, ITaskbarList3), made when first needed and
// made again after the button has been made again if it failed, and FlashWindowEx.
std::unique_ptr<taskbar_button> make_shell_taskbar_button(HWND window);

}  // namespace shell::wv2
