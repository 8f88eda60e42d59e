// The floor of the start-up figures: a bare GTK + WebKitGTK program with the product's window
// (title "Movra", inner area 1200 x 820) and nothing else of the program.
//
//   movra_floor paint   shows the loading page's picture (the gold line on black) and stays
//   movra_floor chat    loads https://<chat host>/chat.html directly, as a bare program that hosts
//                       a chat page would: the page may show notifications and play sound
//
// It ends with status 0 when its window closes or on SIGTERM / SIGINT.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>
#include <string>

namespace {

// The loading page's look without its hand-off.
constexpr const char* loading_picture = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Movra</title><style>
html, body { margin: 0; height: 100%; background: #000; color: #e8c45a;
  font-family: 'Inter', system-ui, -apple-system, Segoe UI, Roboto, sans-serif;
  display: flex; align-items: center; justify-content: center; }
.load { font-size: 15px; letter-spacing: .02em; opacity: .85; }
</style></head><body><p class="load">Loading Movra…</p></body></html>)";

// The chat site may show notifications from the start, as a program that hosts it grants.
void grant_notifications(WebKitWebContext* context, gpointer) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri("https://" MOVRA_CHAT_HOST);
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "paint" && mode != "chat") {
    g_printerr("usage: %s paint|chat\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Movra");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
  g_signal_connect(webkit_web_context_get_default(), "initialize-notification-permissions",
                   G_CALLBACK(grant_notifications), nullptr);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, nullptr));
  g_object_unref(policies);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  if (mode == "paint")
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), loading_picture, nullptr);
  else
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "https://" MOVRA_CHAT_HOST "/chat.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
