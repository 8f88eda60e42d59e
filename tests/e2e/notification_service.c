/* A desktop notification service for the end-to-end tests: owns org.freedesktop.Notifications on
 * the session bus of DBUS_SESSION_BUS_ADDRESS and records what programs ask of it.
 *
 *   movra_notification_service
 *
 * Writes one JSON object a line on standard output, flushed at once:
 *   {"event": "ready"}                                   once it owns the name
 *   {"event": "notify", "id", "app_name", "replaces_id", "app_icon", "summary", "body",
 *    "actions": [...], "hints": {"name": "string value" | "<type>"}, "expire_timeout"}
 *   {"event": "close", "id"}                             a program called CloseNotification
 * Takes one command a line on standard input:
 *   click ID           emits ActionInvoked(ID, "default")
 *   closed ID REASON   emits NotificationClosed(ID, REASON)
 * A notification replaced through replaces_id keeps its id, as the protocol asks. It ends when its
 * standard input ends or it loses the name. Capabilities: actions, body, body-markup. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Answers desktop notification calls on the session bus from one GLib main loop and turns them
   into JSON lines that a test can read. Method calls arrive in on_method, which writes a line
   through json_string and emit_line and then replies; commands read by on_command travel the other
   way, out as signals through emit_signal. The callbacks run on the main thread, so the
   connection, loop and id counter they share need no lock. The object has to be registered before
   the bus name is requested, and end of input stops the loop. */
static const char* introspection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

static GDBusConnection* bus;
static GMainLoop* loop;
/* The id given out last. It is raised before use, so the first id is 1; 0 stays free because a
   zero replaces_id means a new notification. */
static guint32 last_id;

static void json_string(GString* out, const char* s) {
  g_string_append_c(out, '"');
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    if (*p == '"' || *p == '\\')
      g_string_append_printf(out, "\\%c", *p);
    else if (*p < 0x20)
      g_string_append_printf(out, "\\u%04x", *p);
    else
      g_string_append_c(out, (char)*p);
  }
  g_string_append_c(out, '"');
}

/* Takes ownership of line and frees it, so callers must not touch it afterwards. The flush matters
   because stdout into a pipe is otherwise block-buffered and the reader would wait. */
static void emit_line(GString* line) {
  puts(line->str);
  fflush(stdout);
  g_string_free(line, TRUE);
}

static void record_notify(guint32 id, GVariant* args) {
  const char *app_name, *app_icon, *summary, *body;
  guint32 replaces_id;
  gint32 expire;
  GVariantIter *actions, *hints;
  /* The & formats borrow strings that live inside args, so they are valid only as long as args and
     are not freed; the two iterators are allocated here and are freed below. */
  g_variant_get(args, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body,
                &actions, &hints, &expire);
  GString* line = g_string_new("{\"event\": \"notify\", \"id\": ");
  g_string_append_printf(line, "%u, \"replaces_id\": %u, \"expire_timeout\": %d", id, replaces_id,
                         expire);
  const char* names[] = {"app_name", "app_icon", "summary", "body"};
  const char* values[] = {app_name, app_icon, summary, body};
  for (int i = 0; i < 4; ++i) {
    g_string_append_printf(line, ", \"%s\": ", names[i]);
    json_string(line, values[i]);
  }
  g_string_append(line, ", \"actions\": [");
  const char* action;
  for (int i = 0; g_variant_iter_next(actions, "&s", &action); ++i) {
    if (i) g_string_append(line, ", ");
    json_string(line, action);
  }
  g_string_append(line, "], \"hints\": {");
  const char* key;
  GVariant* value;
  for (int i = 0; g_variant_iter_next(hints, "{&sv}", &key, &value); ++i) {
    if (i) g_string_append(line, ", ");
    json_string(line, key);
    g_string_append(line, ": ");
    /* Only string hints are written by value. Any other is recorded as its D-Bus type string, so a
       byte hint appears as "y". */
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      json_string(line, g_variant_get_string(value, NULL));
    else
      json_string(line, g_variant_get_type_string(value));
    /* Each step of the iterator hands over a new reference to value, unlike the borrowed key. */
    g_variant_unref(value);
  }
  g_string_append(line, "}}");
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  emit_line(line);
}

/* Broadcasts to every listener, as no destination is given, and consumes the floating args. A
   failure is only reported, and the service carries on. */
static void emit_signal(const char* name, GVariant* args) {
  GError* error = NULL;
  if (!g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications",
                                     "org.freedesktop.Notifications", name, args, &error)) {
    fprintf(stderr, "emitting %s failed: %s\n", name, error->message);
    g_error_free(error);
  }
  g_dbus_connection_flush_sync(bus, NULL, NULL);
}

static void on_method(GDBusConnection* connection, const char* sender, const char* path,
                      const char* interface, const char* method, GVariant* args,
                      GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  if (!strcmp(method, "GetCapabilities")) {
    const char* caps[] = {"actions", "body", "body-markup", NULL};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(^as)", (const char* const*)caps));
  } else if (!strcmp(method, "Notify")) {
    guint32 replaces_id;
    g_variant_get_child(args, 1, "u", &replaces_id);
    /* A non-zero replaces_id is returned as it is, without checking that it was ever issued, and
       leaves the counter alone: two new notifications get 1 and 2, a replacement of 1 gets 1, and
       the next new one gets 3. */
    guint32 id = replaces_id ? replaces_id : ++last_id;
    record_notify(id, args);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (!strcmp(method, "CloseNotification")) {
    guint32 id;
    g_variant_get(args, "(u)", &id);
    GString* line = g_string_new(NULL);
    g_string_printf(line, "{\"event\": \"close\", \"id\": %u}", id);
    emit_line(line);
    g_dbus_method_invocation_return_value(invocation, NULL);
    /* Reason 3 is the notification specification's code for a close requested through
       CloseNotification. The signal follows the reply, whether or not the id was ever in use. */
    emit_signal("NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else {
    /* Only GetServerInformation gets here, since GDBus itself rejects methods that the
       introspection data does not declare. */
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "stand-in", "movra tests", "1", "1.2"));
  }
}

static gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition, (void)data;
  gchar* text = NULL;
  GIOStatus status = g_io_channel_read_line(channel, &text, NULL, NULL, NULL);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  unsigned id = 0, reason = 0;
  /* Both numbers are needed for closed: "closed 7 2" emits the signal, but "closed 7" converts one
     field and is reported as unknown. The text keeps its line ending, so that report adds none. */
  if (text && sscanf(text, "click %u", &id) == 1)
    emit_signal("ActionInvoked", g_variant_new("(us)", id, "default"));
  else if (text && sscanf(text, "closed %u %u", &id, &reason) == 2)
    emit_signal("NotificationClosed", g_variant_new("(uu)", id, reason));
  else if (text)
    fprintf(stderr, "unknown command: %s", text);
  g_free(text);
  return G_SOURCE_CONTINUE;
}

static void on_name(GDBusConnection* connection, const char* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  puts("{\"event\": \"ready\"}");
  fflush(stdout);
}

/* Runs when the name is already taken, because the request does not queue, and also when it is
   lost later; both end the process with status 1. */
static void on_name_lost(GDBusConnection* connection, const char* name, gpointer data) {
  (void)connection, (void)data;
  fprintf(stderr, "cannot own %s\n", name);
  exit(1);
}

int main(void) {
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
  static const GDBusInterfaceVTable vtable = {on_method, NULL, NULL, {0}};
  /* Registered before the name is requested, so that a client that sees the name appear finds the
     object already answering. */
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                    &vtable, NULL, NULL, &error);
  loop = g_main_loop_new(NULL, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_command, NULL);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications",
                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name, on_name_lost, NULL,
                               NULL);
  g_main_loop_run(loop);
  return 0;
}
