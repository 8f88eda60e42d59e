// A window's web notifications on the desktop. The engine hands each notification that a page of
// the window may show (its title, body and tag; WebKitGTK gives the program no icon of the
// page's) to `show-notification`; this shows it through the desktop's notification service,
// org.freedesktop.Notifications on the session bus, under the program's name and icon:
//   - clicking it on the desktop brings the window to the front and fires the page's `click`;
//     closing it there fires `close`; the page's own close() closes it on the desktop;
//   - a notification with the tag of an earlier one replaces that one in place (replaces_id);
//   - while the window is not focused, a notification also marks the window as urgent until it
//     is focused;
//   - without a notification service, the page gets `error` (through a small script of the top
//     frame's: the engine has no way for the program to raise it), then `close`; later
//     notifications try the bus again.
// The service's signals count only from the current owner of its name (GDBusProxy checks the
// sender) and only for the ids it gave this window's notifications.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

// The name and the icon (an icon name, also the desktop entry's id) notifications show under.
inline constexpr const char* notification_app_name = "Movra";
inline constexpr const char* notification_app_id = "com.orvane.movra";

class window_notifications {
 public:
  window_notifications(GtkWindow* toplevel, WebKitWebView* webview);
  ~window_notifications();
  window_notifications(const window_notifications&) = delete;
  window_notifications& operator=(const window_notifications&) = delete;

  struct entry;

 private:
  static gboolean on_show(WebKitWebView* webview, WebKitNotification* note, gpointer self);
  static void on_page_closed(WebKitNotification* note, gpointer entry);
  static void on_active(GObject* toplevel, GParamSpec*, gpointer self);
  static void on_proxy(GObject*, GAsyncResult* result, gpointer self);
  static void on_capabilities(GObject* proxy, GAsyncResult* result, gpointer self);
  static void on_notified(GObject* proxy, GAsyncResult* result, gpointer call);
  static void on_signal(GDBusProxy*, gchar* sender, gchar* name, GVariant* args, gpointer self);
  static void on_owner(GObject* proxy, GParamSpec*, gpointer self);
  static gboolean on_withdraw(gpointer self);

  void show(WebKitNotification* note);
  // Makes the proxy and learns the service's capabilities, then sends what waits.
  void connect_service();
  void send_waiting();
  void send(entry& e);
  void notified(std::uint64_t serial, std::uint32_t id);
  void failed(const char* why);
  void report_failure(const entry& e);
  void withdraw_closed();
  void desktop_closed(std::uint32_t id);
  void desktop_clicked(std::uint32_t id);
  void drop(entry& e, bool tell_page);
  void close_on_desktop(std::uint32_t id);
  entry* find_page(WebKitNotification* note);
  entry* find_tag(const std::string& tag);
  entry* find_serial(std::uint64_t serial);
  entry* find_desktop(std::uint32_t id);

  GtkWindow* toplevel_;
  WebKitWebView* webview_;
  ref<GCancellable> cancel_;  // every call on its way; cancelled first when the window goes
  ref<GDBusProxy> proxy_;
  bool connecting_ = false;
  bool asking_ = false;
  bool know_capabilities_ = false;
  bool body_markup_ = false;
  std::vector<std::unique_ptr<entry>> entries_;
  std::uint64_t next_serial_ = 1;
  std::uint32_t token_for_ = 0;  // the notification the activation token below is for
  std::string token_;
  bool warned_ = false;
  source withdraw_;
  std::vector<signal_connection> signals_;        // on the web view and the window
  std::vector<signal_connection> proxy_signals_;  // on proxy_; go before it
};

}  // namespace shell::wkg
