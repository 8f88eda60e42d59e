// What a window's top-level page tells the shell outside the page bridge
// (shell/core/page_signals.hh), and the page's side of its unread count:
//   - the Badging API (navigator.setAppBadge / clearAppBadge) and a notification permission asked
//     without a gesture, from js/page_signals.js in the page's world through
//     js/page_signals_world.js in the bridge's private world, top-level document only;
//   - the top-level document's title and each new top-level document, for the count in the title.
// The core works out the count (engine_base::unread_*); the engine shows it (wkg_unread.cc).
#pragma once

#include <webkit2/webkit2.h>

#include <vector>

#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

class window_entry;

class page_signals {
 public:
  // Adds the scripts and the message handler to the window's content manager, before its first
  // load.
  explicit page_signals(window_entry& window);
  page_signals(const page_signals&) = delete;
  page_signals& operator=(const page_signals&) = delete;

 private:
  static void on_signal(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_title(GObject* webview, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer self);

  window_entry& window_;
  std::vector<signal_connection> signals_;
};

}  // namespace shell::wkg
