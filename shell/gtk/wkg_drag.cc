// Drag and drop on a window's web view, as the core's drag-and-drop events.
//
// WebKit is the web view's drop target and asks the source for the drag's data itself when the
// drag comes over it; these handlers run before WebKit's own, read what it asked for and always
// let the signal go on to WebKit (they return FALSE and claim nothing). A drag is reported once
// its list of addresses (text/uri-list) has come: "enter" with the local files among them and the
// latest position, "over" on each later move, then "drop" or "leave". GTK3 emits drag-leave right
// before drag-drop on a drop, so a leave waits for the main loop's next turn and is cancelled by
// the drop.
#include "shell/gtk/wkg_drag.hh"

#include "shell/gtk/wkg.hh"

namespace shell::wkg {
namespace {

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_uri_list(GdkDragContext* drag) {
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

// The absolute paths of the local files among `uris`, in UTF-8; other addresses are left out.
std::vector<std::string> local_paths(gchar** uris) {
  std::vector<std::string> paths;
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* host = nullptr;
    gstring path(g_filename_from_uri(*uri, &host, nullptr));
    gstring host_owner(host);
    if (!path || (host && g_strcmp0(host, "localhost") != 0)) continue;
    gstring utf8(g_filename_to_utf8(path.get(), -1, nullptr, nullptr, nullptr));
    if (utf8) paths.emplace_back(utf8.get());
  }
  return paths;
}

}  // namespace

drag_watch::drag_watch(window_entry& w) : w_(w) {
  gpointer view = w.webview;
  signals_.emplace_back(view, "drag-motion", G_CALLBACK(on_motion), this);
  signals_.emplace_back(view, "drag-data-received", G_CALLBACK(on_data), this);
  signals_.emplace_back(view, "drag-leave", G_CALLBACK(on_leave), this);
  signals_.emplace_back(view, "drag-drop", G_CALLBACK(on_drop), this);
}

gboolean drag_watch::on_motion(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint,
                               gpointer self) {
  try {
    auto& watch = *static_cast<drag_watch*>(self);
    watch.motion(drag, watch.physical(x, y));
  } catch (...) {
    // A report that fails is lost; the drag goes on.
  }
  return FALSE;
}

void drag_watch::on_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data,
                         guint, guint, gpointer self) {
  try {
    static_cast<drag_watch*>(self)->data(drag, data);
  } catch (...) {
    // As above.
  }
}

void drag_watch::on_leave(GtkWidget*, GdkDragContext* drag, guint, gpointer self) {
  try {
    static_cast<drag_watch*>(self)->leave(drag);
  } catch (...) {
    // As above.
  }
}

gboolean drag_watch::on_drop(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint,
                             gpointer self) {
  try {
    auto& watch = *static_cast<drag_watch*>(self);
    watch.drop(drag, watch.physical(x, y));
  } catch (...) {
    // As above.
  }
  return FALSE;
}

void drag_watch::motion(GdkDragContext* drag, native_events::point at) {
  last_ = at;
  if (drag_.get() != drag) {
    if (pending_leave_) {
      pending_leave_.remove();
      left();
    }
    // A drag that carries no addresses (text dragged inside the page, say) is not reported.
    drag_ = offers_uri_list(drag)
                ? ref<GdkDragContext>::adopt(static_cast<GdkDragContext*>(g_object_ref(drag)))
                : ref<GdkDragContext>();
    has_paths_ = entered_ = drop_waiting_ = false;
    paths_.clear();
    over_ = true;
    return;
  }
  pending_leave_.remove();  // back over the web view before its leave went out
  over_ = true;
  if (entered_) {
    report(native_events::drag_over, native_events::drag_over_payload(at));
  } else if (has_paths_) {
    // The same drag again after it had left.
    entered_ = true;
    report(native_events::drag_enter, native_events::drag_enter_payload(paths_, at));
  }
}

void drag_watch::data(GdkDragContext* drag, GtkSelectionData* data) {
  if (!drag_ || drag_.get() != drag || has_paths_) return;
  if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  paths_ = local_paths(uris);
  g_strfreev(uris);
  has_paths_ = true;
  if (!over_ && !drop_waiting_) return;  // it went away before its data came
  entered_ = true;
  report(native_events::drag_enter, native_events::drag_enter_payload(paths_, last_));
  if (drop_waiting_) finish_drop();
}

void drag_watch::leave(GdkDragContext* drag) {
  if (!drag_ || drag_.get() != drag) return;
  over_ = false;
  if (!entered_) return;
  guint id = g_idle_add(
      [](gpointer self) -> gboolean {
        auto& watch = *static_cast<drag_watch*>(self);
        watch.pending_leave_.remove();
        try {
          watch.left();
        } catch (...) {
          // As above.
        }
        return G_SOURCE_REMOVE;
      },
      this);
  pending_leave_ = source(id);
}

void drag_watch::left() {
  entered_ = false;
  report(native_events::drag_leave, native_events::drag_leave_payload());
}

void drag_watch::drop(GdkDragContext* drag, native_events::point at) {
  if (!drag_ || drag_.get() != drag) return;
  pending_leave_.remove();
  last_ = at;
  if (!has_paths_) {
    drop_waiting_ = true;  // reported when its data comes
    return;
  }
  if (!entered_) report(native_events::drag_enter, native_events::drag_enter_payload(paths_, at));
  finish_drop();
}

void drag_watch::finish_drop() {
  drag_.reset();
  entered_ = drop_waiting_ = over_ = false;
  report(native_events::drag_drop, native_events::drag_drop_payload(paths_, last_));
}

void drag_watch::report(std::string_view event, const nlohmann::json& payload) {
  if (engine_host* host = w_.owner.page_host()) host->on_native_event(w_.label(), event, payload);
}

native_events::point drag_watch::physical(gint x, gint y) const {
  const gint scale = gtk_widget_get_scale_factor(GTK_WIDGET(w_.webview));
  return {x * scale, y * scale};
}

}  // namespace shell::wkg
