#include "shell/gtk/wkg_tray.hh"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "shell/gtk/wkg.hh"

namespace shell::wkg {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr int bus_query_bound_ms = 1000;
constexpr const char* no_tray =
    "no tray shows icons on this desktop (no StatusNotifierItem host, as on GNOME without an "
    "extension)";

// Asks the session bus whether a tray would show an icon now.
bool tray_host_registered() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, watcher_name, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_query_bound_ms, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

std::string tooltip(const unread_badge& count) {
  switch (count.shown) {
    case unread_badge::kind::none:
      return "Movra";
    case unread_badge::kind::mark:
      return "Movra \u2013 unread messages";
    case unread_badge::kind::count:
      break;
  }
  return "Movra \u2013 " + std::to_string(count.count) + (count.or_more ? "+" : "") + " unread";
}

}  // namespace

status_tray::status_tray(engine& owner, const rgba_icon& icon)
    : owner_(owner),
      pixels_(icon.rgba.begin(), icon.rgba.end()),
      width_(icon.width),
      height_(icon.height) {}

background_support status_tray::support() {
  const bool shown = icon_ && host_known_ ? icon_->available() : tray_host_registered();
  if (shown) return {true, ""};
  return {false, no_tray};
}

result<void> status_tray::show(bool on) {
  if (!on) {
    icon_.reset();
    host_known_ = false;
    return {};
  }
  if (icon_) return {};
  platform::tray_icon::options o;
  o.id = notification_app_id;
  o.title = "Movra";
  o.rgba = pixels_;
  o.width = width_;
  o.height = height_;
  o.activated = [this] { owner_.present_windows(); };
  o.menu = {{"Show Movra", [this] { owner_.present_windows(); }},
            {"Settings\u2026", [this] { owner_.open_settings(); }},
            {"Quit Movra", [this] { owner_.quit(); }}};
  o.host_changed = [this](bool shown) { host_changed(shown); };
  icon_ = std::make_unique<platform::tray_icon>(std::move(o));
  show_unread(count_);
  return {};
}

void status_tray::show_unread(const unread_badge& program) {
  count_ = program;
  if (!icon_) return;
  icon_->set_tooltip(tooltip(program));
  icon_->set_count(unread_icon_text(program), program.shown == unread_badge::kind::mark);
}

void status_tray::host_changed(bool shown) {
  host_known_ = true;
  if (!shown) owner_.tray_gone();
}

}  // namespace shell::wkg
