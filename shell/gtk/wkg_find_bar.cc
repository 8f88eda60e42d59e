/*
 * Lays a search bar over a widget and turns typing, keys and button clicks into calls on WebKit's
 * find controller. wrap() has to run before the bar can open, since it builds the widgets that the
 * other methods use. Text changes lead to search(), whose results come back later through the
 * controller's signals and end in show_count(). The handlers for text changes and results check
 * is_open() first, so whatever arrives after close() is dropped.
 */
#include "shell/gtk/wkg_find_bar.hh"

namespace shell::wkg {
namespace {

// The engine counts and highlights at most this many matches.
constexpr guint max_matches = 1000;
// The search and the count share these options, so that the number shown fits the matches
// highlighted.
constexpr guint32 find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

find_bar& bar(gpointer self) {
  return *static_cast<find_bar*>(self);
}

}  // namespace

// With a `max` of 1000, a count of 1000 still reads "1000 matches"; 1001 or anything above it
// reads "More than 1000 matches".
std::string match_count_text(guint count, guint max) {
  if (count == 0) return "No matches";
  if (count == 1) return "1 match";
  if (count > max) return "More than " + std::to_string(max) + " matches";
  return std::to_string(count) + " matches";
}

find_bar::find_bar(WebKitWebView* webview)
    : webview_(webview), finder_(webkit_web_view_get_find_controller(webview)) {
  signals_.emplace_back(finder_, "failed-to-find-text", G_CALLBACK(on_not_found), this);
  signals_.emplace_back(finder_, "counted-matches", G_CALLBACK(on_counted), this);
}

GtkWidget* find_bar::button(const char* icon, const char* tip, GCallback clicked) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(b, tip);
  // A click leaves the keyboard focus where it was, so the user can go on typing in the entry.
  gtk_widget_set_focus_on_click(b, FALSE);
  gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
  signals_.emplace_back(b, "clicked", clicked, this);
  return b;
}

GtkWidget* find_bar::wrap(GtkWidget* content) {
  entry_ = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Find in page");
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 24);
  signals_.emplace_back(entry_, "search-changed", G_CALLBACK(on_changed), this);
  signals_.emplace_back(entry_, "activate", G_CALLBACK(on_activate), this);
  signals_.emplace_back(entry_, "stop-search", G_CALLBACK(on_stop), this);
  signals_.emplace_back(entry_, "next-match", G_CALLBACK(on_next_match), this);
  signals_.emplace_back(entry_, "previous-match", G_CALLBACK(on_previous_match), this);
  signals_.emplace_back(entry_, "key-press-event", G_CALLBACK(on_entry_key), this);
  count_ = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(count_), 12);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(row), 6);
  gtk_container_add(GTK_CONTAINER(row), entry_);
  gtk_container_add(GTK_CONTAINER(row), count_);
  gtk_container_add(GTK_CONTAINER(row),
                    button("go-up-symbolic", "Previous match", G_CALLBACK(on_previous)));
  gtk_container_add(GTK_CONTAINER(row),
                    button("go-down-symbolic", "Next match", G_CALLBACK(on_next)));
  gtk_container_add(GTK_CONTAINER(row),
                    button("window-close-symbolic", "Close", G_CALLBACK(on_close)));
  // The row is shown before it goes into the frame, so open() need only show the frame itself.
  gtk_widget_show_all(row);

  // A frame on the window's own background, so that the bar reads over any page.
  frame_ = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame_), "background");
  gtk_container_add(GTK_CONTAINER(frame_), row);
  // Aligned to a corner, the frame keeps its natural size; the default alignment would stretch it
  // over the whole page.
  gtk_widget_set_halign(frame_, GTK_ALIGN_END);
  gtk_widget_set_valign(frame_, GTK_ALIGN_START);
  gtk_widget_set_margin_end(frame_, 16);
  gtk_widget_set_margin_top(frame_, 8);
  // A show_all on the window passes the bar by, which stays hidden until open().
  gtk_widget_set_no_show_all(frame_, TRUE);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), frame_);
  gtk_widget_show(overlay);
  return overlay;
}

bool find_bar::is_open() const {
  return frame_ && gtk_widget_get_visible(frame_);
}

void find_bar::open() {
  if (!frame_) return;
  // Read before the frame is shown, as it would be true afterwards. A bar that was already open
  // only gets its focus and selection back, without a new search.
  const bool was_open = is_open();
  gtk_widget_show(frame_);
  gtk_widget_grab_focus(entry_);  // selects the entry's text
  if (!was_open) search();
}

void find_bar::next() {
  if (!is_open()) return open();
  if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) webkit_find_controller_search_next(finder_);
}

void find_bar::previous() {
  if (!is_open()) return open();
  if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0)
    webkit_find_controller_search_previous(finder_);
}

void find_bar::close() {
  // A bar that is already closed must not take the focus from wherever it is now.
  if (!is_open()) return;
  webkit_find_controller_search_finish(finder_);
  gtk_widget_hide(frame_);
  gtk_widget_grab_focus(GTK_WIDGET(webview_));
}

void find_bar::search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  // An empty entry ends the search, which removes the highlights, and clears the count and the
  // error look left by the last text.
  if (!text || !*text) {
    webkit_find_controller_search_finish(finder_);
    show_count("", false);
    return;
  }
  webkit_find_controller_search(finder_, text, find_options, max_matches);
  webkit_find_controller_count_matches(finder_, text, find_options, max_matches);
}

void find_bar::show_count(const std::string& text, bool failed) {
  gtk_label_set_text(GTK_LABEL(count_), text.c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(entry_);
  if (failed)
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  else
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
}

void find_bar::on_changed(GtkSearchEntry*, gpointer self) {
  // GTK sends search-changed a short while after the last keystroke, so it can come once the bar
  // is closed; searching then would bring the highlights back.
  if (bar(self).is_open()) bar(self).search();
}

void find_bar::on_activate(GtkEntry*, gpointer self) {
  bar(self).next();
}

void find_bar::on_stop(GtkSearchEntry*, gpointer self) {
  bar(self).close();
}

void find_bar::on_next_match(GtkSearchEntry*, gpointer self) {
  bar(self).next();
}

void find_bar::on_previous_match(GtkSearchEntry*, gpointer self) {
  bar(self).previous();
}

void find_bar::on_next(GtkButton*, gpointer self) {
  bar(self).next();
}

void find_bar::on_previous(GtkButton*, gpointer self) {
  bar(self).previous();
}

void find_bar::on_close(GtkButton*, gpointer self) {
  bar(self).close();
}

// Shift+Enter in the entry goes to the previous match, as in a browser's find bar.
gboolean find_bar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                     event->keyval == GDK_KEY_ISO_Enter;
  // The mask leaves out Caps Lock and Num Lock, so Shift+Enter works with either on, while
  // Ctrl+Shift+Enter does not match.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (!enter || mods != GDK_SHIFT_MASK) return FALSE;
  bar(self).previous();
  return TRUE;
}

void find_bar::on_not_found(WebKitFindController*, gpointer self) {
  if (bar(self).is_open()) bar(self).show_count(match_count_text(0, max_matches), true);
}

void find_bar::on_counted(WebKitFindController*, guint count, gpointer self) {
  // A count of 0 shows the same text and error look as on_not_found, so it does not matter which
  // of the two signals comes last.
  if (bar(self).is_open()) bar(self).show_count(match_count_text(count, max_matches), count == 0);
}

}  // namespace shell::wkg
