// A window's web notifications on the desktop's notification service (wkg_notifications.hh).
#include "shell/gtk/wkg_notifications.hh"

#include <gdk/gdkx.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "shell/gtk/wkg.hh"

namespace shell::wkg {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";

bool cancelled(const GError* error) {
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Text for the bus: valid UTF-8 whatever the engine handed over.
std::string valid_text(const char* text) {
  if (!text) return {};
  gstring valid(g_utf8_make_valid(text, -1));
  return valid.get();
}

// The X server time a desktop's activation token carries ("..._TIME<timestamp>"); otherwise the
// server's time now, since the user has just acted on the notification.
guint32 activation_time(GtkWindow* window, const std::string& token) {
  if (auto at = token.rfind("_TIME"); at != std::string::npos) {
    guint32 time = 0;
    const char* first = token.data() + at + 5;
    const char* last = token.data() + token.size();
    if (auto [end, ec] = std::from_chars(first, last, time); ec == std::errc{} && end == last)
      return time;
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

// The page's `error` for a notification the desktop could not show. The engine gives the program
// no way to raise it, so the top frame's Notification is a subclass that keeps its live
// notifications, and the program calls the function below, in the page's world, with the failed
// one's title, body and tag; it fires `error` on the newest such notification. The engine's
// `close` follows, as for any notification that ends.
constexpr const char* failure_script = R"js((() => {
  const Native = globalThis.Notification;
  if (typeof Native !== 'function') return;
  const live = new Set();
  class Notification extends Native {
    constructor(title, options) {
      super(title, options);
      const ref = new WeakRef(this);
      live.add(ref);
      this.addEventListener('close', () => live.delete(ref), {once: true});
    }
  }
  Object.defineProperty(globalThis, 'Notification',
                        {value: Notification, writable: true, configurable: true});
  Object.defineProperty(globalThis, Symbol.for('movra.notification-failed'), {
    value(title, body, tag) {
      for (const ref of [...live].reverse()) {
        const n = ref.deref();
        if (n && (n.title !== title || n.body !== body || n.tag !== tag)) continue;
        live.delete(ref);
        if (n) return void n.dispatchEvent(new Event('error'));
      }
    },
  });
})();
)js";

constexpr const char* fail_call =
    "const f = globalThis[Symbol.for('movra.notification-failed')]; if (f) f(title, body, tag);";

// What a Notify call's answer is for.
struct notify_call {
  window_notifications* owner;
  std::uint64_t serial;
};

}  // namespace

struct window_notifications::entry {
  window_notifications* owner = nullptr;
  std::uint64_t serial = 0;
  ref<WebKitNotification> page;
  signal_connection closed;
  std::string tag;
  std::uint32_t replaces = 0;  // the desktop notification this one takes the place of
  std::uint32_t id = 0;        // the service's id, once it has answered
  bool sent = false;           // Notify is on its way or answered
  bool withdrawn = false;      // closed on the page's side; goes from the desktop at idle
};

window_notifications::window_notifications(GtkWindow* toplevel, WebKitWebView* webview)
    : toplevel_(toplevel),
      webview_(webview),
      cancel_(ref<GCancellable>::adopt(g_cancellable_new())) {
  if (WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(webview))
    add_script(content, failure_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  signals_.emplace_back(webview, "show-notification", G_CALLBACK(on_show), this);
  signals_.emplace_back(toplevel, "notify::is-active", G_CALLBACK(on_active), this);
}

window_notifications::~window_notifications() {
  g_cancellable_cancel(cancel_.get());
  signals_.clear();
  proxy_signals_.clear();
  withdraw_.remove();
  // What the window showed goes from the desktop with it: nothing is left to click.
  for (auto& e : entries_) {
    e->closed.disconnect();
    if (e->id) close_on_desktop(e->id);
  }
  entries_.clear();
}

gboolean window_notifications::on_show(WebKitWebView*, WebKitNotification* note, gpointer self) {
  try {
    static_cast<window_notifications*>(self)->show(note);
  } catch (...) {
    webkit_notification_close(note);
  }
  // Taken in either case: the engine's own handler would show it a second time.
  return TRUE;
}

void window_notifications::show(WebKitNotification* note) {
  if (find_page(note)) return;  // already on its way or shown
  auto e = std::make_unique<entry>();
  e->owner = this;
  e->serial = next_serial_++;
  e->page = ref<WebKitNotification>::adopt(WEBKIT_NOTIFICATION(g_object_ref(note)));
  e->tag = valid_text(webkit_notification_get_tag(note));
  // The engine has just closed the page's earlier notification with this tag; on the desktop
  // the new one takes its place instead.
  if (entry* old = e->tag.empty() ? nullptr : find_tag(e->tag); old && old->id) {
    e->replaces = old->id;
    drop(*old, !old->withdrawn);
  }
  e->closed = signal_connection(note, "closed", G_CALLBACK(on_page_closed), e.get());
  entries_.push_back(std::move(e));
  if (!gtk_window_is_active(toplevel_)) gtk_window_set_urgency_hint(toplevel_, TRUE);
  if (proxy_ && know_capabilities_)
    send_waiting();
  else
    connect_service();
}

void window_notifications::on_active(GObject*, GParamSpec*, gpointer self) {
  auto* n = static_cast<window_notifications*>(self);
  if (gtk_window_is_active(n->toplevel_)) gtk_window_set_urgency_hint(n->toplevel_, FALSE);
}

void window_notifications::connect_service() {
  if (!proxy_) {
    if (connecting_) return;
    connecting_ = true;
    // The first call asks the bus to start an activatable service.
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
                             service_name, service_path, service_name, cancel_.get(), on_proxy,
                             this);
    return;
  }
  if (asking_) return;
  asking_ = true;
  g_dbus_proxy_call(proxy_.get(), "GetCapabilities", nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                    cancel_.get(), on_capabilities, this);
}

void window_notifications::on_proxy(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;  // the window has gone
  }
  auto* n = static_cast<window_notifications*>(self);
  n->connecting_ = false;
  if (!proxy) {
    n->failed(error ? error->message : "no session bus");
    g_clear_error(&error);
    return;
  }
  n->proxy_ = ref<GDBusProxy>::adopt(proxy);
  n->proxy_signals_.emplace_back(proxy, "g-signal", G_CALLBACK(on_signal), n);
  n->proxy_signals_.emplace_back(proxy, "notify::g-name-owner", G_CALLBACK(on_owner), n);
  n->connect_service();
}

void window_notifications::on_capabilities(GObject* proxy, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_proxy_call_finish(G_DBUS_PROXY(proxy), result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* n = static_cast<window_notifications*>(self);
  n->asking_ = false;
  if (!answer) {
    n->failed(error ? error->message : "no answer");
    g_clear_error(&error);
    return;
  }
  n->know_capabilities_ = true;
  n->body_markup_ = false;
  if (g_variant_is_of_type(answer, G_VARIANT_TYPE("(as)"))) {
    GVariant* list = g_variant_get_child_value(answer, 0);
    const gchar** names = g_variant_get_strv(list, nullptr);
    n->body_markup_ = g_strv_contains(names, "body-markup");
    g_free(static_cast<gpointer>(names));
    g_variant_unref(list);
  }
  g_variant_unref(answer);
  try {
    n->send_waiting();
  } catch (...) {
    n->failed("out of memory");
  }
}

void window_notifications::send_waiting() {
  std::vector<entry*> waiting;
  for (auto& e : entries_)
    if (!e->sent) waiting.push_back(e.get());
  for (entry* e : waiting) {
    if (e->withdrawn)
      drop(*e, false);
    else
      send(*e);
  }
}

void window_notifications::send(entry& e) {
  std::string title = valid_text(webkit_notification_get_title(e.page.get()));
  std::string body = valid_text(webkit_notification_get_body(e.page.get()));
  // A service that reads markup in the body would take the page's "<" and "&" for its own.
  if (body_markup_) body = gstring(g_markup_escape_text(body.c_str(), -1)).get();
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notification_app_id));
  GVariant* args =
      g_variant_new("(susssasa{sv}i)", notification_app_name, e.replaces, notification_app_id,
                    title.c_str(), body.c_str(), &actions, &hints, -1);
  e.sent = true;
  g_dbus_proxy_call(proxy_.get(), "Notify", args, G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(),
                    on_notified, new notify_call{this, e.serial});
}

void window_notifications::on_notified(GObject* proxy, GAsyncResult* result, gpointer data) {
  std::unique_ptr<notify_call> call(static_cast<notify_call*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_proxy_call_finish(G_DBUS_PROXY(proxy), result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  window_notifications* n = call->owner;
  std::uint32_t id = 0;
  if (answer && g_variant_is_of_type(answer, G_VARIANT_TYPE("(u)")))
    g_variant_get(answer, "(u)", &id);
  if (answer) g_variant_unref(answer);
  if (!id) {
    if (entry* e = n->find_serial(call->serial)) {
      if (!e->withdrawn) n->report_failure(*e);
      n->drop(*e, false);
    }
    n->failed(error ? error->message : "no notification id");
    g_clear_error(&error);
    return;
  }
  n->notified(call->serial, id);
}

void window_notifications::notified(std::uint64_t serial, std::uint32_t id) {
  entry* e = find_serial(serial);
  if (!e) {
    close_on_desktop(id);
    return;
  }
  e->id = id;
  if (e->withdrawn) {
    close_on_desktop(id);
    drop(*e, false);
  }
}

// The service is not there (or not working): the page's notifications that wait are closed, and
// the next notification tries again.
void window_notifications::failed(const char* why) {
  if (!warned_) {
    std::fprintf(stderr, "movra: desktop notifications are not available: %s\n", why);
    std::fflush(stderr);
    warned_ = true;
  }
  know_capabilities_ = false;
  std::vector<entry*> waiting;
  for (auto& e : entries_)
    if (!e->sent) waiting.push_back(e.get());
  for (entry* e : waiting) {
    if (!e->withdrawn) report_failure(*e);
    drop(*e, false);
  }
}

// The page gets `error` first; the engine's `close` of the notification follows once the script
// has run (the two travel to the page on different ways, so the close waits for the answer).
void window_notifications::report_failure(const entry& e) {
  WebKitNotification* note = e.page.get();
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "title", "s",
                        valid_text(webkit_notification_get_title(note)).c_str());
  g_variant_dict_insert(&args, "body", "s", valid_text(webkit_notification_get_body(note)).c_str());
  g_variant_dict_insert(&args, "tag", "s", e.tag.c_str());
  // Holds the notification until the answer; the answer comes also when the call fails.
  auto* held = WEBKIT_NOTIFICATION(g_object_ref(note));
  webkit_web_view_call_async_javascript_function(
      webview_, fail_call, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* webview, GAsyncResult* result, gpointer data) {
        auto close = ref<WebKitNotification>::adopt(static_cast<WebKitNotification*>(data));
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(webview), result, nullptr))
          g_object_unref(value);
        webkit_notification_close(close.get());
      },
      held);
}

void window_notifications::on_page_closed(WebKitNotification*, gpointer data) {
  auto& e = *static_cast<entry*>(data);
  e.withdrawn = true;
  // At idle, so that a notification that replaces this one by its tag can take its place.
  window_notifications* n = e.owner;
  if (!n->withdraw_) n->withdraw_ = source(g_idle_add(on_withdraw, n));
}

gboolean window_notifications::on_withdraw(gpointer self) {
  auto* n = static_cast<window_notifications*>(self);
  n->withdraw_.remove();  // this source, which is running: it ends with this call
  try {
    n->withdraw_closed();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void window_notifications::withdraw_closed() {
  std::vector<entry*> closed;
  for (auto& e : entries_)
    if (e->withdrawn && (e->id || !e->sent)) closed.push_back(e.get());
  for (entry* e : closed) {
    if (e->id) close_on_desktop(e->id);
    drop(*e, false);
  }
}

void window_notifications::on_signal(GDBusProxy*, gchar*, gchar* name, GVariant* args,
                                     gpointer self) {
  auto* n = static_cast<window_notifications*>(self);
  std::string_view signal = name ? name : "";
  try {
    if (signal == "NotificationClosed" && g_variant_is_of_type(args, G_VARIANT_TYPE("(uu)"))) {
      std::uint32_t id = 0, reason = 0;
      g_variant_get(args, "(uu)", &id, &reason);
      n->desktop_closed(id);
    } else if (signal == "ActionInvoked" && g_variant_is_of_type(args, G_VARIANT_TYPE("(us)"))) {
      std::uint32_t id = 0;
      const char* action = nullptr;
      g_variant_get(args, "(u&s)", &id, &action);
      if (std::string_view(action) == "default") n->desktop_clicked(id);
    } else if (signal == "ActivationToken" && g_variant_is_of_type(args, G_VARIANT_TYPE("(us)"))) {
      const char* token = nullptr;
      g_variant_get(args, "(u&s)", &n->token_for_, &token);
      n->token_ = token;
    }
  } catch (...) {
  }
}

void window_notifications::desktop_closed(std::uint32_t id) {
  if (entry* e = find_desktop(id)) drop(*e, !e->withdrawn);
}

void window_notifications::desktop_clicked(std::uint32_t id) {
  entry* e = find_desktop(id);
  if (!e || e->withdrawn) return;
  std::string token = token_for_ == id ? std::exchange(token_, {}) : std::string{};
  if (!token.empty()) gtk_window_set_startup_id(toplevel_, token.c_str());
  gtk_window_present_with_time(toplevel_, activation_time(toplevel_, token));
  webkit_notification_clicked(e->page.get());
}

// A new owner of the service's name is a new service: it is asked again, and what the old one
// showed has gone with it.
void window_notifications::on_owner(GObject*, GParamSpec*, gpointer self) {
  auto* n = static_cast<window_notifications*>(self);
  n->know_capabilities_ = false;
  std::vector<entry*> shown;
  for (auto& e : n->entries_)
    if (e->id) shown.push_back(e.get());
  for (entry* e : shown) n->drop(*e, !e->withdrawn);
}

// Forgets `e`; with `tell_page`, the page's notification is closed (the page gets `close`).
void window_notifications::drop(entry& e, bool tell_page) {
  e.closed.disconnect();
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const std::unique_ptr<entry>& p) { return p.get() == &e; });
  if (it == entries_.end()) return;
  std::unique_ptr<entry> gone = std::move(*it);
  entries_.erase(it);
  if (tell_page) webkit_notification_close(gone->page.get());
}

void window_notifications::close_on_desktop(std::uint32_t id) {
  if (!proxy_) return;
  g_dbus_proxy_call(proxy_.get(), "CloseNotification", g_variant_new("(u)", id),
                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

window_notifications::entry* window_notifications::find_page(WebKitNotification* note) {
  for (auto& e : entries_)
    if (e->page.get() == note) return e.get();
  return nullptr;
}

window_notifications::entry* window_notifications::find_tag(const std::string& tag) {
  for (auto& e : entries_)
    if (e->tag == tag) return e.get();
  return nullptr;
}

window_notifications::entry* window_notifications::find_serial(std::uint64_t serial) {
  for (auto& e : entries_)
    if (e->serial == serial) return e.get();
  return nullptr;
}

window_notifications::entry* window_notifications::find_desktop(std::uint32_t id) {
  for (auto& e : entries_)
    if (e->id == id) return e.get();
  return nullptr;
}

}  // namespace shell::wkg
