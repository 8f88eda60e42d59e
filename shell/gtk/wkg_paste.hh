// Images pasted into a page arrive as files. The engine gives a page's `paste` event files only
// for files copied in a file manager, not for an image on the clipboard (a screenshot, a copied
// picture). So Ctrl+V and Shift+Insert in the web view first ask the clipboard what it holds;
// when that is an image, its PNG goes to a private world of the page (js/paste_image.js), which
// replaces the `paste` event that the key then raises with one that also carries the image as the
// file "image.png". Then, image or not, the key goes on to the page as it came.
// Limits: the image reaches a paste in the top document only, and a page that does not cancel the
// event gets the clipboard's plain text inserted, never the picture itself.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

// The largest image, as PNG, that a page is given as a file; a larger one is left to the engine.
inline constexpr gsize max_pasted_image = 32u << 20;

class paste_watch {
 public:
  explicit paste_watch(WebKitWebView* webview);
  ~paste_watch();
  paste_watch(const paste_watch&) = delete;
  paste_watch& operator=(const paste_watch&) = delete;

  // Takes a key press that pastes, to let it go on once the clipboard has answered; false for the
  // key press being let go, which the web view then takes as usual.
  bool hold(const GdkEventKey* event);

  struct held_key;

 private:
  static void on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer key);
  static void on_png(GtkClipboard* clipboard, GtkSelectionData* data, gpointer key);
  static void on_image(GtkClipboard* clipboard, GdkPixbuf* image, gpointer key);
  static void on_handed(GObject* webview, GAsyncResult* result, gpointer key);

  // Gives the page the image's PNG, then lets the key go on.
  static void hand_to_page(std::unique_ptr<held_key> key, const guchar* png, gsize size);
  // Lets a held key go on to the web view, as if it had just been pressed.
  static void release(std::unique_ptr<held_key> key);

  WebKitWebView* webview_;  // of the same window: this goes with it
  bool releasing_ = false;
  // Held keys reach this through a weak pointer; it points nowhere once this has gone.
  std::shared_ptr<paste_watch*> self_;
};

}  // namespace shell::wkg
