/*
 * Seeds a window with a saved place, then follows it through three GTK signals so that a place can
 * be given back at any later time. Map and configure events feed configured(), which keeps a
 * newest place and the one before it. State events decide which of the two survives when the
 * window leaves its normal state, and place() only reads the result.
 */
#include "shell/gtk/wkg_place.hh"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/gtk/wkg.hh"

namespace shell::wkg {
namespace {

constexpr auto away = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);

window_place record_place(const window_record& rec) {
  window_place p;
  // A missing coordinate counts as 0, and halves round away from zero: 10.5 becomes 11.
  p.x = static_cast<std::int32_t>(std::lround(rec.x.value_or(0)));
  p.y = static_cast<std::int32_t>(std::lround(rec.y.value_or(0)));
  p.width = static_cast<std::uint32_t>(std::lround(rec.width));
  p.height = static_cast<std::uint32_t>(std::lround(rec.height));
  p.maximized = rec.maximized;
  return p;
}

}  // namespace

window_place_tracker::window_place_tracker(GtkWindow* window, const window_record& rec,
                                           const std::optional<window_place>& place)
    : window_(window), normal_(place.value_or(record_place(rec))) {
  // Without a saved place the window is left untouched, and the record only seeds normal_.
  if (place) {
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_set_default_size(window, static_cast<int>(place->width),
                                static_cast<int>(place->height));
    gtk_window_move(window, place->x, place->y);
    if (place->maximized)
      gtk_window_maximize(window);
    else if (rec.maximized)
      gtk_window_unmaximize(window);
  }
  normal_.maximized = false;
  signals_.emplace_back(window, "map-event", G_CALLBACK(on_map), this);
  signals_.emplace_back(window, "configure-event", G_CALLBACK(on_configure), this);
  signals_.emplace_back(window, "window-state-event", G_CALLBACK(on_state), this);
}

bool window_place_tracker::normal_state() const {
  return (state_ & away) == 0;
}

window_place window_place_tracker::current() const {
  window_place p;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &width, &height);
  p.x = x;
  p.y = y;
  // At least 1, since a negative int would wrap in the unsigned cast: -1 would become 4294967295.
  p.width = static_cast<std::uint32_t>(std::max(width, 1));
  p.height = static_cast<std::uint32_t>(std::max(height, 1));
  return p;
}

gboolean window_place_tracker::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto& t = *static_cast<window_place_tracker*>(self);
  t.shown_ = true;
  if (t.normal_state()) t.configured(t.current());
  return FALSE;
}

gboolean window_place_tracker::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto& t = *static_cast<window_place_tracker*>(self);
  if (t.normal_state()) t.configured(t.current());
  return FALSE;
}

void window_place_tracker::configured(const window_place& now) {
  // The same place again: a window manager's synthetic configure after the real one.
  if (recent_ && *recent_ == now) return;
  // Shifts by one: with 800x600 in recent_, a configure to 1920x1080 puts 800x600 in normal_. If
  // the window is maximised 10 ms later, on_state drops 1920x1080 and 800x600 stays; after 250 ms
  // or more, 1920x1080 is kept instead.
  if (recent_) normal_ = *recent_;
  recent_ = now;
  recent_at_ = std::chrono::steady_clock::now();
}

gboolean window_place_tracker::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto& t = *static_cast<window_place_tracker*>(self);
  // Must be read before state_ is overwritten, as the branches below compare old and new.
  const bool was_normal = t.normal_state();
  t.state_ = event->new_window_state;
  if (was_normal && !t.normal_state()) {
    // A configure just before is the window manager's, taking the window to its new state.
    if (t.recent_ && std::chrono::steady_clock::now() - t.recent_at_ >= settle)
      t.normal_ = *t.recent_;
    // Left empty so that the first configure after a restore does not overwrite normal_.
    t.recent_.reset();
  } else if (!was_normal && t.normal_state() && t.shown_) {
    // Restored: where the window manager has put it (a configure may still follow).
    t.configured(t.current());
  }
  return FALSE;
}

std::optional<window_place> window_place_tracker::place() const {
  if (!shown_ || (state_ & GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  // While the window is maximised or fullscreen nothing configured is left unkept (on_state).
  window_place p = normal_state() && recent_ ? *recent_ : normal_;
  // Taken from the live state, so a maximised window yields its normal size with the flag set.
  p.maximized = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return p;
}

std::optional<window_place> engine::place_impl(window_base& w) {
  const auto& entry = static_cast<window_entry&>(w);
  return entry.place ? entry.place->place() : std::nullopt;
}

}  // namespace shell::wkg
