#include "shell/platform/launcher_entry.hh"

#include <gio/gio.h>

#include <cstdio>
#include <utility>

namespace shell::platform {
namespace {

constexpr const char* interface_name = "com.canonical.Unity.LauncherEntry";
constexpr const char* object_path = "/com/canonical/unity/launcherentry/movra";

constexpr const char* introspection = R"xml(<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg type="s" name="app_uri" direction="out"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
    <signal name="Update">
      <arg type="s" name="app_uri"/>
      <arg type="a{sv}" name="properties"/>
    </signal>
  </interface>
</node>)xml";

GVariant* properties(const launcher_entry::state& s) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(s.count));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(s.count_visible));
  g_variant_builder_add(&props, "{sv}", "urgent", g_variant_new_boolean(s.urgent));
  return g_variant_builder_end(&props);
}

}  // namespace

struct launcher_entry::impl {
  std::string app_uri;
  state shown;  // what the program shows now
  GCancellable* connecting = nullptr;
  GDBusConnection* bus = nullptr;
  guint registration = 0;

  ~impl();
  void connect();
  void send();
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                      gpointer self);
};

launcher_entry::impl::~impl() {
  if (connecting) {
    g_cancellable_cancel(connecting);
    g_object_unref(connecting);
  }
  if (!bus) return;
  if (shown != state{}) {
    shown = {};
    send();
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  if (registration) g_dbus_connection_unregister_object(bus, registration);
  g_object_unref(bus);
}

void launcher_entry::impl::connect() {
  connecting = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, connecting, on_bus, this);
}

void launcher_entry::impl::on_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // Cancelled: `self` has gone.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      std::fprintf(stderr, "movra: no session bus for the dock's unread count: %s\n",
                   error->message);
    g_error_free(error);
    return;
  }
  auto& e = *static_cast<impl*>(self);
  g_clear_object(&e.connecting);
  e.bus = bus;
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  e.registration = g_dbus_connection_register_object(bus, object_path, node->interfaces[0], &vtable,
                                                     &e, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (!e.registration) {
    std::fprintf(stderr, "movra: cannot offer the dock's unread count for queries: %s\n",
                 error->message);
    g_error_free(error);
  }
  if (e.shown != state{}) e.send();
}

void launcher_entry::impl::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* method, GVariant*,
                                   GDBusMethodInvocation* invocation, gpointer self) {
  auto& e = *static_cast<impl*>(self);
  if (g_strcmp0(method, "Query") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(s@a{sv})", e.app_uri.c_str(), properties(e.shown)));
}

void launcher_entry::impl::send() {
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(bus, nullptr, object_path, interface_name, "Update",
                                     g_variant_new("(s@a{sv})", app_uri.c_str(), properties(shown)),
                                     &error)) {
    std::fprintf(stderr, "movra: cannot send the dock's unread count: %s\n", error->message);
    g_error_free(error);
  }
}

launcher_entry::launcher_entry(std::string desktop_id) : impl_(std::make_unique<impl>()) {
  impl_->app_uri = "application://" + std::move(desktop_id);
}

launcher_entry::~launcher_entry() = default;

void launcher_entry::show(const state& now) {
  if (now == impl_->shown) return;
  impl_->shown = now;
  if (impl_->bus)
    impl_->send();
  else if (!impl_->connecting)
    impl_->connect();
}

}  // namespace shell::platform
