// A window's place as the next start restores it (engine::place_impl, preferences.hh): the
// position and size of its normal state, in logical pixels, and whether it is maximised.
//
// GTK's window coordinates are logical pixels already: gtk_window_get_position gives the top-left
// corner of the frame as gtk_window_move takes it, and gtk_window_get_size the size that
// gtk_window_set_default_size takes. The normal place is followed from the window's configure
// events while it is neither maximised nor fullscreen, so a maximised window reports the size it
// is restored to. Each configure keeps the place before it; a window manager may configure a
// window to its maximised size just before it marks it maximised, so the last configure is not
// kept when the maximised (or fullscreen) state follows it within `settle`. A configure to the
// same place again (a window manager's synthetic one after the real one) changes nothing. The
// place is read from what was followed, never from the window system, so it can be read as the
// window is hidden or destroyed (also once the display has gone).
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <vector>

#include "shell/core/config.hh"
#include "shell/core/preferences.hh"
#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

class window_place_tracker {
 public:
  static constexpr std::chrono::milliseconds settle{250};

  // Puts the window at `place` (the record's position and size give way to it, and it is
  // maximised when the place says so), before the window is shown; then follows its place.
  window_place_tracker(GtkWindow* window, const window_record& rec,
                       const std::optional<window_place>& place);
  window_place_tracker(const window_place_tracker&) = delete;
  window_place_tracker& operator=(const window_place_tracker&) = delete;

  // None before the window was first shown and while it is fullscreen.
  std::optional<window_place> place() const;

 private:
  static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

  bool normal_state() const;
  // The window's place as the window system has it now.
  window_place current() const;
  // The window was configured to `now` in its normal state: the place before is kept.
  void configured(const window_place& now);

  GtkWindow* window_;
  window_place normal_;                 // the kept normal place
  std::optional<window_place> recent_;  // the last configured one, until another comes
  std::chrono::steady_clock::time_point recent_at_;
  GdkWindowState state_ = GdkWindowState{};
  bool shown_ = false;
  std::vector<signal_connection> signals_;
};

}  // namespace shell::wkg
