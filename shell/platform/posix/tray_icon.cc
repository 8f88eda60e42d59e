// The tray icon on Linux: a StatusNotifierItem of our own over GDBus, its menu served by
// libdbusmenu-glib, and the watcher followed for whether a tray shows it.
//
// The item owns a well-known name, org.kde.StatusNotifierItem-<pid>-<n>, and registers that name
// with the watcher: the watcher then sees the item go the moment the name is released, while the
// program and its connection to the bus go on (a registration by the connection's unique name
// would outlive the icon until the program ends). Every watcher and tray also understands a name.
#include "shell/platform/tray_icon.hh"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "shell/platform/posix/tray_pixmap.hh"

namespace shell::platform {
namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/StatusNotifierItem/Menu";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// org.kde.StatusNotifierItem, as freedesktop.org's StatusNotifierItem protocol describes it.
constexpr const char* item_introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// The n in this process's item names.
unsigned next_item_number = 0;

bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// A dbusmenu label shows '_' as the mark of an access key; "__" is a plain '_'.
std::string menu_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

// Runs a caller's callback from the event loop: a copy, since the callback may end the icon and
// with it the function it was called through; nothing it throws passes into C code.
template <class... Args>
void call_back(const std::function<void(Args...)>& f, Args... args) noexcept {
  try {
    const std::function<void(Args...)> copy = f;
    if (copy) copy(args...);
  } catch (...) {
    std::fprintf(stderr, "movra: a tray icon callback failed\n");
  }
}

GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

struct tray_icon::impl {
  options opts;
  tray::picture picture;
  tray::count count;
  std::string tooltip;
  std::string bus_name;
  GVariant* pixmaps = nullptr;  // IconPixmap now

  GCancellable* lifetime = g_cancellable_new();  // cancelled at the end: pending calls drop
  GDBusConnection* bus = nullptr;
  bool no_bus = false;
  guint registration = 0;
  guint name_owner = 0;
  guint watcher_watch = 0;
  guint host_signals[2] = {0, 0};
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;

  // The watcher as it is now; its calls are dropped when it goes.
  std::string watcher_owner;
  GCancellable* watcher_calls = nullptr;
  bool name_owned = false;
  bool registering = false;
  bool registration_answered = false;
  bool item_registered = false;
  bool host_known = false;
  bool host_registered = false;
  // What host_changed last said, once it has said anything.
  bool reported = false;
  bool shown = false;

  ~impl();
  void start_on(GDBusConnection* connection);
  void make_menu();
  void redraw();
  void emit(const char* signal);
  GVariant* property(const char* name);
  void register_item();
  void read_host();
  void forget_watcher();
  void report();

  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer self);
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError**, gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_name_lost(GDBusConnection* connection, const gchar*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static void on_host_read(GObject* source, GAsyncResult* result, gpointer self);
  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer self);
  static void on_menu_item(DbusmenuMenuitem* item, guint, gpointer self);
};

tray_icon::impl::~impl() {
  g_cancellable_cancel(lifetime);
  g_object_unref(lifetime);
  forget_watcher();
  if (watcher_watch) g_bus_unwatch_name(watcher_watch);
  if (bus) {
    for (guint id : host_signals)
      if (id) g_dbus_connection_signal_unsubscribe(bus, id);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
  }
  if (menu_server) g_object_unref(menu_server);  // its object goes with it
  if (menu_root) g_object_unref(menu_root);
  // Releasing the name (a call that waits for its answer) takes the item off every tray at once;
  // its objects have gone before.
  if (name_owner) g_bus_unown_name(name_owner);
  if (bus) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (pixmaps) g_variant_unref(pixmaps);
}

void tray_icon::impl::on_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &error);
  if (!connection) {
    const bool gone = cancelled(error);  // `self` has gone
    if (!gone)
      std::fprintf(stderr, "movra: no session bus for the tray icon: %s\n", error->message);
    g_error_free(error);
    if (gone) return;
    auto& t = *static_cast<impl*>(self);
    t.no_bus = true;
    t.report();
    return;
  }
  static_cast<impl*>(self)->start_on(connection);
}

void tray_icon::impl::start_on(GDBusConnection* connection) {
  bus = connection;
  static const GDBusInterfaceVTable vtable{on_method, on_get, nullptr, {}};
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_introspection, nullptr);
  registration = g_dbus_connection_register_object(bus, item_path, node->interfaces[0], &vtable,
                                                   this, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (!registration) {
    std::fprintf(stderr, "movra: cannot offer the tray icon on the bus: %s\n", error->message);
    g_error_free(error);
    no_bus = true;
    report();
    return;
  }
  make_menu();
  const char* names[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
  for (int i = 0; i < 2; ++i)
    host_signals[i] = g_dbus_connection_signal_subscribe(
        bus, watcher_name, watcher_interface, names[i], watcher_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this, nullptr);
  name_owner =
      g_bus_own_name_on_connection(bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                   on_name_acquired, on_name_lost, this, nullptr);
  // Tells at once (from the loop) when there is no watcher: then no tray shows anything.
  watcher_watch =
      g_bus_watch_name_on_connection(bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

void tray_icon::impl::make_menu() {
  menu_root = dbusmenu_menuitem_new_with_id(0);
  for (std::size_t i = 0; i < opts.menu.size(); ++i) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(static_cast<gint>(i + 1));
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                   menu_label(opts.menu[i].label).c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item), this);
    dbusmenu_menuitem_child_append(menu_root, item);
    g_object_unref(item);  // the root holds it
  }
  menu_server = dbusmenu_server_new(menu_path);
  dbusmenu_server_set_root(menu_server, menu_root);
}

void tray_icon::impl::on_menu_item(DbusmenuMenuitem* item, guint, gpointer self) {
  auto& t = *static_cast<impl*>(self);
  const gint id = dbusmenu_menuitem_get_id(item);
  if (id < 1 || static_cast<std::size_t>(id) > t.opts.menu.size()) return;
  call_back(t.opts.menu[static_cast<std::size_t>(id) - 1].chosen);
}

void tray_icon::impl::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                                gpointer self) {
  auto& t = *static_cast<impl*>(self);
  // ContextMenu is for an item without a menu of its own; this one has one (Menu), which the
  // tray shows. SecondaryActivate (a middle click) and Scroll mean nothing here.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "Activate") == 0) call_back(t.opts.activated);
}

GVariant* tray_icon::impl::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError**, gpointer self) {
  return static_cast<impl*>(self)->property(name);
}

GVariant* tray_icon::impl::property(const char* name) {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("Communications");
  if (n == "Id") return g_variant_new_string(opts.id.c_str());
  if (n == "Title") return g_variant_new_string(opts.title.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // A tray prefers the theme's icon to the pixmaps: the name is left out while a count is drawn.
  if (n == "IconName") return g_variant_new_string(count.none() ? opts.id.c_str() : "");
  if (n == "IconPixmap") return g_variant_ref(pixmaps);
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tooltip.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(menu_path);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
  return g_variant_new_string("");  // IconThemePath and the overlay and attention names
}

void tray_icon::impl::redraw() {
  if (pixmaps) g_variant_unref(pixmaps);
  pixmaps = g_variant_ref_sink(tray::icon_pixmaps(picture, count));
}

void tray_icon::impl::emit(const char* signal) {
  if (!registration) return;
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(bus, nullptr, item_path, item_interface, signal, nullptr,
                                     &error)) {
    std::fprintf(stderr, "movra: cannot tell the tray of a change: %s\n", error->message);
    g_error_free(error);
  }
}

void tray_icon::impl::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
  auto& t = *static_cast<impl*>(self);
  t.name_owned = true;
  t.register_item();
}

void tray_icon::impl::on_name_lost(GDBusConnection* connection, const gchar* name, gpointer self) {
  auto& t = *static_cast<impl*>(self);
  if (connection) std::fprintf(stderr, "movra: the tray icon cannot own the name %s\n", name);
  t.name_owned = false;
  t.item_registered = false;
  t.registration_answered = true;
  t.report();
}

void tray_icon::impl::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                          gpointer self) {
  auto& t = *static_cast<impl*>(self);
  t.forget_watcher();
  t.watcher_owner = owner;
  t.watcher_calls = g_cancellable_new();
  t.read_host();
  t.register_item();
}

void tray_icon::impl::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto& t = *static_cast<impl*>(self);
  t.forget_watcher();
  t.report();
}

void tray_icon::impl::forget_watcher() {
  if (watcher_calls) {
    g_cancellable_cancel(watcher_calls);
    g_clear_object(&watcher_calls);
  }
  watcher_owner.clear();
  registering = false;
  registration_answered = false;
  item_registered = false;
  host_known = false;
  host_registered = false;
}

void tray_icon::impl::register_item() {
  if (!name_owned || watcher_owner.empty() || registering || item_registered) return;
  registering = true;
  g_dbus_connection_call(bus, watcher_owner.c_str(), watcher_path, watcher_interface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, watcher_calls, on_registered,
                         this);
}

void tray_icon::impl::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (cancelled(error)) {  // the watcher or the icon has gone
    g_error_free(error);
    return;
  }
  auto& t = *static_cast<impl*>(self);
  t.registering = false;
  t.registration_answered = true;
  t.item_registered = reply != nullptr;
  if (reply) g_variant_unref(reply);
  if (error) {
    std::fprintf(stderr, "movra: the tray's watcher refused the icon: %s\n", error->message);
    g_error_free(error);
  }
  t.report();
}

void tray_icon::impl::read_host() {
  g_dbus_connection_call(bus, watcher_owner.c_str(), watcher_path,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, watcher_calls,
                         on_host_read, this);
}

void tray_icon::impl::on_host_read(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto& t = *static_cast<impl*>(self);
  t.host_known = true;
  t.host_registered = false;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    t.host_registered =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  } else {
    std::fprintf(stderr, "movra: cannot ask the tray's watcher for a tray: %s\n", error->message);
    g_error_free(error);
  }
  t.report();
}

void tray_icon::impl::on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* signal, GVariant*, gpointer self) {
  auto& t = *static_cast<impl*>(self);
  if (t.watcher_owner.empty()) return;
  if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
    t.host_known = true;
    t.host_registered = true;
    t.report();
  } else {
    // Another tray may still be there: the watcher says.
    t.read_host();
  }
}

// Tells the caller once the first answer is in (no bus, no watcher, or the watcher has answered
// both the registration and whether a tray is there), then each change. Last in every handler:
// the callback may end the icon.
void tray_icon::impl::report() {
  const bool settled = no_bus || watcher_owner.empty() || (registration_answered && host_known);
  if (!settled) return;
  const bool now = item_registered && host_registered;
  if (reported && now == shown) return;
  reported = true;
  shown = now;
  call_back(opts.host_changed, now);
}

tray_icon::tray_icon(options o) : impl_(std::make_unique<impl>()) {
  impl& t = *impl_;
  t.opts = std::move(o);
  const std::size_t expected = std::size_t{t.opts.width} * t.opts.height * 4;
  if (t.opts.rgba.size() == expected && expected > 0) {
    t.picture = {{t.opts.rgba.begin(), t.opts.rgba.end()}, t.opts.width, t.opts.height};
  } else {
    std::fprintf(stderr,
                 "movra: the tray icon's picture has %zu bytes, not %u x %u x 4; the icon theme's "
                 "picture stands in\n",
                 t.opts.rgba.size(), t.opts.width, t.opts.height);
  }
  t.opts.rgba = {};  // not kept: the caller's bytes
  t.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
               std::to_string(++next_item_number);
  t.redraw();
  g_bus_get(G_BUS_TYPE_SESSION, t.lifetime, impl::on_bus, &t);
}

tray_icon::~tray_icon() = default;

bool tray_icon::available() const {
  return impl_->reported && impl_->shown;
}

void tray_icon::set_tooltip(std::string text) {
  if (text == impl_->tooltip) return;
  impl_->tooltip = std::move(text);
  impl_->emit("NewToolTip");
}

void tray_icon::set_count(std::string text, bool mark) {
  tray::count now{std::move(text), mark};
  if (now.text == impl_->count.text && now.mark == impl_->count.mark) return;
  impl_->count = std::move(now);
  impl_->redraw();
  impl_->emit("NewIcon");
}

}  // namespace shell::platform
