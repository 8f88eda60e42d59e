// The program's icon in the desktop's tray (the notification area), with a menu, a tooltip and a
// count drawn on it, for as long as the object lives.
//
// Linux (posix/tray_icon.cc): a StatusNotifierItem on the session bus, registered with
// org.kde.StatusNotifierWatcher and registered again whenever a watcher appears; its menu is
// served over com.canonical.dbusmenu by libdbusmenu-glib. Whether anything shows it is the
// watcher's IsStatusNotifierHostRegistered: stock GNOME Shell has no host, so there the icon is
// never available and the caller must not rely on it (docs/back-ends.md, "The tray icon").
//
// Made, used and destroyed on the thread that runs the event loop (the default GLib main
// context); every callback runs there, never from within a method of this class. A callback that
// throws is stopped there and its exception dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace shell::platform {

class tray_icon {
 public:
  struct menu_item {
    std::string label;  // plain text, shown as it is
    std::function<void()> chosen;
  };

  struct options {
    std::string id;     // "com.orvane.movra": the item's id and its icon theme name
    std::string title;  // "Movra"
    // The picture: straight RGBA, rows top to bottom, width * height * 4 bytes (copied).
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::function<void()> activated;  // a left click on the icon
    std::vector<menu_item> menu;      // in this order
    // Whether a tray shows the icon: the first answer, "not shown" too (no session bus, no
    // watcher, no host), then each change both ways (see available()).
    std::function<void(bool)> host_changed;
  };

  // Starts at once and gets on with the bus in the background: available() is false until
  // host_changed(true). A picture whose size does not match its bytes is left out (a line on
  // standard error says so): the tray shows the icon theme's picture, with no count drawn.
  explicit tray_icon(options o);
  // Takes the icon off the bus: its name is released and the watcher sees it go.
  ~tray_icon();
  tray_icon(const tray_icon&) = delete;
  tray_icon& operator=(const tray_icon&) = delete;

  // True while a tray shows the icon: a watcher has taken it and a host is registered with the
  // watcher.
  bool available() const;

  // The tooltip's text: "Movra", "Movra – 3 unread".
  void set_tooltip(std::string text);

  // What is drawn over the picture's corner: a short text ("3", "9+") in a badge; with no text, a
  // dot when `mark` is set (something new without a number), else nothing.
  void set_count(std::string text, bool mark = false);

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace shell::platform
