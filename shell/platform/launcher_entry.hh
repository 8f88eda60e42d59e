// The program's unread count on a Linux dock or task manager: the
// com.canonical.Unity.LauncherEntry interface on the session bus, which Ubuntu's dock, Dash to
// Dock, KDE Plasma, Plank and Latte read (stock GNOME, Xfce and Cinnamon do not).
//   - Each change is an `Update(s app_uri, a{sv} properties)` signal for
//     "application://<desktop id>", with `count` (x), `count-visible` (b) and `urgent` (b).
//   - A mark without a number is sent as `urgent` with no count shown: to these docks a count of
//     0 means no count, and urgency is their own way of saying "look here" (a highlight or a
//     bounce).
//   - The same object answers `Query()` with the current state, for a dock that starts later and
//     asks; its end sends the cleared state, so that no count outlives the program.
// Nothing goes to the bus until the first count; without a session bus nothing is shown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace shell::platform {

class launcher_entry {
 public:
  // What the dock shows: a number (count_visible), urgency, or neither.
  struct state {
    std::int64_t count = 0;
    bool count_visible = false;
    bool urgent = false;
    friend bool operator==(const state&, const state&) = default;
  };

  // `desktop_id`: the desktop entry's file name, "com.orvane.movra.desktop".
  explicit launcher_entry(std::string desktop_id);
  ~launcher_entry();
  launcher_entry(const launcher_entry&) = delete;
  launcher_entry& operator=(const launcher_entry&) = delete;

  void show(const state& now);

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace shell::platform
