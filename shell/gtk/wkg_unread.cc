// A window's unread count shown: in its title, on the dock's launcher (the program's count,
// shell/platform/launcher_entry.hh), and, when it rises while the window is not active, as the
// window's urgency hint until the window is activated (wkg_notifications clears it then); and on
// the tray icon, when there is one (wkg_background.hh).
#include "shell/gtk/wkg.hh"
#include "shell/platform/launcher_entry.hh"

namespace shell::wkg {
namespace {

platform::launcher_entry::state launcher_state(const unread_badge& badge) {
  switch (badge.shown) {
    case unread_badge::kind::none:
      return {};
    case unread_badge::kind::mark:
      return {0, false, true};
    case unread_badge::kind::count:
      break;
  }
  return {static_cast<std::int64_t>(badge.at_least()), true, false};
}

}  // namespace

void engine::show_unread_impl(window_base& base, const unread_change& change) {
  auto& w = static_cast<window_entry&>(base);
  GtkWindow* toplevel = GTK_WINDOW(w.toplevel);
  gtk_window_set_title(toplevel, change.title.c_str());
  if (change.rose && !gtk_window_is_active(toplevel)) gtk_window_set_urgency_hint(toplevel, TRUE);
  if (!launcher_)
    launcher_ =
        std::make_unique<platform::launcher_entry>(std::string(notification_app_id) + ".desktop");
  launcher_->show(launcher_state(change.program));
  if (tray_) tray_->show_unread(change.program);
}

}  // namespace shell::wkg
