// A window closed while its page is fullscreen (a video, a call): the page leaves fullscreen
// first, and the window closes once it has. The engine fails when a window goes with its page in
// fullscreen: the program ended with a crash as the engine's processes were let go. A page that
// does not leave within `bound` (its process hangs) has its window closed all the same.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <vector>

#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

class fullscreen_close {
 public:
  static constexpr std::chrono::seconds bound{3};

  fullscreen_close(GtkWindow* window, WebKitWebView* webview);
  ~fullscreen_close();
  fullscreen_close(const fullscreen_close&) = delete;
  fullscreen_close& operator=(const fullscreen_close&) = delete;

  // Whether the window's close waits for its page to leave fullscreen; the window is closed again
  // once it has.
  bool defer_close();

 private:
  static gboolean on_enter(WebKitWebView*, gpointer self);
  static gboolean on_leave(WebKitWebView*, gpointer self);
  static void on_left(GObject* webview, GAsyncResult* outcome, gpointer self);
  static gboolean on_bound(gpointer self);
  void close_now();

  GtkWindow* window_;
  WebKitWebView* webview_;
  bool fullscreen_ = false;
  bool waiting_ = false;
  bool closing_ = false;
  ref<GCancellable> cancel_;  // the page's leaving, when this goes first
  source bound_;
  std::vector<signal_connection> signals_;
};

}  // namespace shell::wkg
