// Files dragged onto a window's web view, reported to the core as the drag-and-drop events of
// shell/core/native_events.hh. It only watches: the engine's own handling of the drag goes on
// unchanged, so a page that takes a dropped file (an upload) still gets it.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/core/native_events.hh"
#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

class window_entry;

class drag_watch {
 public:
  explicit drag_watch(window_entry& w);
  drag_watch(const drag_watch&) = delete;
  drag_watch& operator=(const drag_watch&) = delete;

 private:
  static gboolean on_motion(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                      guint, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext* drag, guint, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint, gpointer self);

  void motion(GdkDragContext* drag, native_events::point at);
  void data(GdkDragContext* drag, GtkSelectionData* data);
  void leave(GdkDragContext* drag);
  void drop(GdkDragContext* drag, native_events::point at);
  void left();  // the deferred end of a drag that went away
  void finish_drop();
  void report(std::string_view event, const nlohmann::json& payload);
  native_events::point physical(gint x, gint y) const;

  window_entry& w_;
  // The drag over the web view. Its list of addresses comes from the engine's own request for
  // the drag's data; the drag is reported from then on.
  ref<GdkDragContext> drag_;
  bool has_paths_ = false;
  std::vector<std::string> paths_;
  bool over_ = false;          // over the web view now
  bool entered_ = false;       // "enter" reported, "drop" or "leave" not yet
  bool drop_waiting_ = false;  // dropped before its data came
  native_events::point last_;
  // GTK3 sends drag-leave just before drag-drop: the leave is reported only when no drop follows
  // in the same turn of the main loop.
  source pending_leave_;
  std::vector<signal_connection> signals_;
};

}  // namespace shell::wkg
