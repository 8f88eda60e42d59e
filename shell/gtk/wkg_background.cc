#include "shell/gtk/wkg_background.hh"

#include <string>
#include <utility>

#include "shell/gtk/wkg.hh"

namespace shell::wkg {
namespace {

gboolean on_delete(GtkWidget* toplevel, GdkEvent*, gpointer data) {
  auto& w = *static_cast<window_entry*>(data);
  try {
    if (!w.owner.keeps_hidden_on_close(w)) {
      // It closes (and is hidden first), once its page has left fullscreen.
      return w.fullscreen && w.fullscreen->defer_close();
    }
  } catch (...) {
    return FALSE;
  }
  gtk_widget_hide(toplevel);
  return TRUE;
}

void on_hide(GtkWidget*, gpointer data) {
  auto& w = *static_cast<window_entry*>(data);
  try {
    w.owner.window_left(w);
  } catch (...) {  // out of memory: its place is not kept
  }
}

}  // namespace

void watch_closing(window_entry& w) {
  w.signals.emplace_back(w.toplevel, "delete-event", G_CALLBACK(on_delete), &w);
  w.signals.emplace_back(w.toplevel, "hide", G_CALLBACK(on_hide), &w);
}

void engine::window_left(window_entry& w) {
  if (engine_host* host = page_host()) host->on_window_left(w.label(), place_impl(w));
}

void engine::open_settings() {
  if (engine_host* host = page_host()) host->open_settings();
}

void engine::quit() {
  quitting_ = true;
  if (!has_windows()) return quit_impl();
  // A window that closes may close others with it (the main window takes the settings along): each
  // is looked up again before it is closed.
  for (const std::string& label : window_labels())
    if (window_base* w = find(label))
      gtk_window_close(GTK_WINDOW(static_cast<window_entry*>(w)->toplevel));
}

void engine::tray_gone() {
  window_base* main = find(main_label_);
  if (main && !gtk_widget_get_visible(static_cast<window_entry*>(main)->toplevel))
    present_window_impl(*main);
}

void engine::set_tray(std::unique_ptr<tray_host> tray) {
  if (tray_ && background_) static_cast<void>(tray_->show(false));
  tray_ = std::move(tray);
  if (background_ && (!tray_ || !tray_->show(true))) background_ = false;
}

background_support engine::tray_host_available() {
  if (!tray_) return {false, no_tray_reason};
  return tray_->support();
}

bool engine::keeps_hidden_on_close(const window_entry& w) {
  return background_ && !quitting_ && w.label() == main_label_ && tray_host_available().available;
}

background_support engine::background_impl() {
  return tray_host_available();
}

result<void> engine::set_background_impl(bool on) {
  if (on) {
    const background_support support = tray_host_available();
    if (!support.available) return fail(errc::not_allowed, support.reason);
    if (auto shown = tray_->show(true); !shown) return shown;
  } else {
    if (tray_) static_cast<void>(tray_->show(false));
    // Without the icon nothing would show a hidden main window again.
    if (window_base* main = find(main_label_);
        main && !gtk_widget_get_visible(static_cast<window_entry*>(main)->toplevel))
      present_window_impl(*main);
  }
  background_ = on;
  return {};
}

}  // namespace shell::wkg
