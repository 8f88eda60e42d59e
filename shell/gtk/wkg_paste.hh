// Images pasted into a page arrive as files. The engine gives a page's `paste` event files only
// for files copied in a file manager, not for an image on the clipboard (a screenshot, a copied
// picture). So Ctrl+V and Shift+Insert in the web view first ask the clipboard what it holds;
// when that is an image, its PNG goes to a private world of the page (js/paste_image.js), which
// replaces the `paste` event that the key then raises with one that also carries the image as the
// file "image.png". Then, image or not, the key goes on to the page as it came. The keys pressed
// and released in the web view meanwhile wait behind it and follow it in their order, so that what
// is pasted reaches the page before them (a chat that sends on Enter sends it with the message).
// Limits: the image reaches a paste in the top document only, and a page that does not cancel the
// event gets the clipboard's plain text inserted, never the picture itself.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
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

  // Sees each key event of the web view before the engine does; true for one it holds (a press
  // that `pastes`, until the clipboard has answered; any key event while a paste waits, until the
  // paste has gone on), false for one the web view then takes as usual. The engine hands back the
  // events the page did not use by sending them through the web view again: those go on at once.
  bool take(const GdkEventKey* event, bool pastes);

  struct held_key;

 private:
  static void on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer key);
  static void on_png(GtkClipboard* clipboard, GtkSelectionData* data, gpointer key);
  static void on_image(GtkClipboard* clipboard, GdkPixbuf* image, gpointer key);
  static void on_handed(GObject* webview, GAsyncResult* result, gpointer key);

  // Gives the page the image's PNG, then lets the key go on.
  static void hand_to_page(std::unique_ptr<held_key> key, const guchar* png, gsize size);
  // Lets a held key go on to the web view, as if it had just been pressed, and then the keys
  // that waited behind it, up to the next paste.
  static void release(std::unique_ptr<held_key> key);
  void release_waiting();
  // Remembers an event let go to the engine, to know it again when the engine hands it back.
  void let_go(const GdkEventKey* event);
  bool handed_back(const GdkEventKey* event);

  struct event_deleter {
    void operator()(GdkEvent* e) const { gdk_event_free(e); }
  };
  using event_copy = std::unique_ptr<GdkEvent, event_deleter>;

  WebKitWebView* webview_;  // of the same window: this goes with it
  bool releasing_ = false;
  bool pasting_ = false;            // a paste waits for the clipboard
  std::deque<event_copy> waiting_;  // the key events behind it, in order
  // The last key events let go to the engine (time, key code, press or release).
  struct key_id {
    guint32 time;
    guint16 keycode;
    GdkEventType type;
    bool operator==(const key_id&) const = default;
  };
  std::deque<key_id> let_go_;
  // Held keys reach this through a weak pointer; it points nowhere once this has gone.
  std::shared_ptr<paste_watch*> self_;
};

}  // namespace shell::wkg
