// The window's find bar: a search entry, previous and next, and how many matches the page holds,
// over the top right corner of the web view. The engine's find controller searches, case
// insensitive and wrapping around, and highlights the matches.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

// What the bar says of a count of matches: "No matches", "1 match", "7 matches", or "More than
// <max> matches" when the engine stopped counting at `max`.
std::string match_count_text(guint count, guint max);

class find_bar {
 public:
  explicit find_bar(WebKitWebView* webview);
  find_bar(const find_bar&) = delete;
  find_bar& operator=(const find_bar&) = delete;

  // Puts the bar, hidden, over `content`; returns the widget to put in `content`'s place.
  GtkWidget* wrap(GtkWidget* content);

  // Shows the bar with the focus in its entry and the entry's text selected, searching again
  // for that text.
  void open();
  // The next or previous match; a closed bar opens instead.
  void next();
  void previous();
  // Hides the bar, takes the highlights away and gives the focus back to the page.
  void close();
  bool is_open() const;

 private:
  static void on_changed(GtkSearchEntry* entry, gpointer self);
  static void on_activate(GtkEntry* entry, gpointer self);
  static void on_stop(GtkSearchEntry* entry, gpointer self);
  static void on_next_match(GtkSearchEntry* entry, gpointer self);
  static void on_previous_match(GtkSearchEntry* entry, gpointer self);
  static void on_next(GtkButton* button, gpointer self);
  static void on_previous(GtkButton* button, gpointer self);
  static void on_close(GtkButton* button, gpointer self);
  static gboolean on_entry_key(GtkWidget* entry, GdkEventKey* event, gpointer self);
  static void on_not_found(WebKitFindController* finder, gpointer self);
  static void on_counted(WebKitFindController* finder, guint count, gpointer self);

  GtkWidget* button(const char* icon, const char* tip, GCallback clicked);
  void search();
  void show_count(const std::string& text, bool failed);

  WebKitWebView* webview_;  // of the same window: this goes with it
  WebKitFindController* finder_;
  // Widgets of the window, owned by GTK; only the window's own signals reach this.
  GtkWidget* frame_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* count_ = nullptr;
  std::vector<signal_connection> signals_;
};

}  // namespace shell::wkg
