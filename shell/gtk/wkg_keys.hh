// The keys a browser gives a page, as the Windows engine gives them by default: find in the page
// (Ctrl+F, F3, Shift+F3), print (Ctrl+P), reload (Ctrl+R, F5; with Shift without the cache),
// back and forward (Alt+Left, Alt+Right), and the zoom keys when the window record turns them on;
// and the program's own: the settings (Ctrl+,).
//
// The page sees each key first: a key reaches these only when the page did not take it (its
// `keydown` was not cancelled and the engine had no use for it, as with text editing keys), or
// when it was pressed in the window's own find bar. Back and forward are the exception: the
// engine takes Alt+Left and Alt+Right for scrolling, so those are the window's before the page's.
// Ctrl+V and Shift+Insert (paste) wait for the clipboard before they go on, and the keys after
// them wait behind them (see wkg_paste.hh).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "shell/gtk/wkg_find_bar.hh"
#include "shell/gtk/wkg_handles.hh"
#include "shell/gtk/wkg_paste.hh"

namespace shell::wkg {

enum class browser_action {
  none,
  find,
  find_next,
  find_previous,
  print,
  reload,
  reload_bypassing_cache,
  back,
  forward,
  zoom_in,
  zoom_out,
  zoom_reset,
  paste,
  settings,
};

// What a key press asks of the browser. `latin_keyval` is the key's symbol in the keyboard's
// first (Latin) layout when the active one gives a letter of another script, so that Ctrl+F is
// the same key on a Cyrillic or Greek layout; 0 when there is none. `zoom_keys`: whether the zoom
// keys are the browser's.
browser_action browser_key(guint keyval, guint latin_keyval, GdkModifierType state, bool zoom_keys);

// A window's browser keys and its find bar, for one web view.
class browser_keys {
 public:
  // `open_settings`: what Ctrl+, does.
  browser_keys(WebKitWebView* webview, bool zoom_keys, std::function<void()> open_settings);
  ~browser_keys();
  browser_keys(const browser_keys&) = delete;
  browser_keys& operator=(const browser_keys&) = delete;

  // Puts the find bar over `content` (the web view, as wrapped) and listens to the keys that
  // reach it; returns the widget to put in the window in `content`'s place.
  GtkWidget* wrap(GtkWidget* content);

 private:
  browser_action action_of(const GdkEventKey* event) const;
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean on_view_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean on_view_key_release(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean on_print(gpointer self);
  // Whether the action was taken.
  bool act(browser_action action);

  WebKitWebView* webview_;  // of the same window: this goes with it
  bool zoom_keys_;
  std::function<void()> open_settings_;
  find_bar find_;
  paste_watch paste_;
  signal_connection key_press_;         // keys the page let go, and the find bar's
  signal_connection view_key_press_;    // back, forward and paste, before the page
  signal_connection view_key_release_;  // keys behind a paste, before the page
  source print_;  // the print dialog, opened from the loop rather than inside a key's dispatch
};

}  // namespace shell::wkg
