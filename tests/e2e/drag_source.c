/* An XDND drag source for the end-to-end tests: a 200 x 200 window at the given screen position
 * whose whole area, dragged with the first button, offers the given addresses as text/uri-list.
 *
 *   movra_drag_source X Y URI...
 *
 * Prints "ready" once its window is shown, "begin" when a drag has begun, "status" each time a
 * target has answered where the drag is (XdndStatus), "data" each time a target asks for the
 * addresses and "end" when a drag has ended, one line each, flushed at once. */
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar** uris;

static void on_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                        guint info, guint time, gpointer user_data) {
  (void)widget, (void)context, (void)info, (void)time, (void)user_data;
  gtk_selection_data_set_uris(data, uris);
  puts("data");
  fflush(stdout);
}

static void on_drag_begin(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget, (void)context, (void)user_data;
  puts("begin");
  fflush(stdout);
}

// Sees every X event before the toolkit, which handles a drag's messages itself, and lets it
// through.
static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent* event, gpointer user_data) {
  (void)event, (void)user_data;
  const XEvent* x = native;
  if (x->type == ClientMessage &&
      x->xclient.message_type == gdk_x11_get_xatom_by_name("XdndStatus")) {
    puts("status");
    fflush(stdout);
  }
  return GDK_FILTER_CONTINUE;
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget, (void)context, (void)user_data;
  puts("end");
  fflush(stdout);
}

static gboolean on_mapped(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
  (void)widget, (void)event, (void)user_data;
  puts("ready");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  // Added before the display is opened, the filter comes before the toolkit's own.
  gdk_window_add_filter(NULL, on_x_event, NULL);
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: %s X Y URI...\n", argv[0]);
    return 2;
  }
  uris = argv + 3;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), NULL);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), NULL);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
