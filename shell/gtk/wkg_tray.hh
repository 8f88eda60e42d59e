// The tray icon of the GTK back end (wkg_background.hh's tray_host): the platform's
// StatusNotifierItem (shell/platform/tray_icon.hh) with the program's icon, its unread count and
// tooltip, and the menu "Show Movra", "Settings…", "Quit Movra". The icon exists only while the
// program runs in the background. Whether a tray would show it is asked of the session bus
// (org.kde.StatusNotifierWatcher and its IsStatusNotifierHostRegistered) while there is no icon,
// and followed by the icon while there is one: when the tray goes away, the hidden main window is
// shown again, so that the user is never left without a way back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shell/gtk/wkg_background.hh"
#include "shell/platform/tray_icon.hh"

namespace shell::wkg {

class engine;

class status_tray final : public tray_host {
 public:
  // `icon`: the window icon's straight RGBA pixels, copied.
  status_tray(engine& owner, const rgba_icon& icon);

  background_support support() override;
  result<void> show(bool on) override;
  void show_unread(const unread_badge& program) override;

 private:
  void host_changed(bool shown);

  engine& owner_;
  std::vector<std::uint8_t> pixels_;
  std::uint32_t width_ = 0, height_ = 0;
  unread_badge count_;
  std::unique_ptr<platform::tray_icon> icon_;
  bool host_known_ = false;  // the icon has heard from the bus
};

}  // namespace shell::wkg
