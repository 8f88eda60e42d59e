/*
 * Holds back a window's close while its page is fullscreen. The engine's signals keep the flag
 * that defer_close reads; deferring starts both a script and a timer. Whichever ends first reaches
 * close_now, which asks for the close again.
 */
#include "shell/gtk/wkg_fullscreen.hh"

#include "shell/gtk/wkg.hh"

namespace shell::wkg {

fullscreen_close::fullscreen_close(GtkWindow* window, WebKitWebView* webview)
    : window_(window), webview_(webview), cancel_(ref<GCancellable>::adopt(g_cancellable_new())) {
  signals_.emplace_back(webview, "enter-fullscreen", G_CALLBACK(on_enter), this);
  signals_.emplace_back(webview, "leave-fullscreen", G_CALLBACK(on_leave), this);
}

fullscreen_close::~fullscreen_close() {
  // The script's callback still runs after a cancel, when this object is gone; the cancelled error
  // tells on_left not to touch it.
  g_cancellable_cancel(cancel_.get());
}

gboolean fullscreen_close::on_enter(WebKitWebView*, gpointer self) {
  static_cast<fullscreen_close*>(self)->fullscreen_ = true;
  return FALSE;  // the engine makes the window fullscreen
}

gboolean fullscreen_close::on_leave(WebKitWebView*, gpointer self) {
  static_cast<fullscreen_close*>(self)->fullscreen_ = false;
  return FALSE;
}

bool fullscreen_close::defer_close() {
  if (closing_ || (!fullscreen_ && !waiting_)) return false;
  // A repeated close waits on the same script and timer, even if the leave signal has already
  // cleared fullscreen_.
  if (waiting_) return true;
  waiting_ = true;
  // The promise settles once the page has left fullscreen, with its document's events.
  webkit_web_view_call_async_javascript_function(webview_, "return document.exitFullscreen();", -1,
                                                 nullptr, bridge_world, nullptr, cancel_.get(),
                                                 on_left, this);
  bound_ = source(g_timeout_add_seconds(static_cast<guint>(bound.count()), on_bound, this));
  return true;
}

void fullscreen_close::on_left(GObject* webview, GAsyncResult* outcome, gpointer self) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(webview),
                                                                          outcome, &error);
  if (value) g_object_unref(value);
  // Cancelled: this has gone with its window.
  const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  // Any other failure, such as a rejected promise, closes the window too.
  if (!gone) static_cast<fullscreen_close*>(self)->close_now();
}

gboolean fullscreen_close::on_bound(gpointer self) {
  auto& f = *static_cast<fullscreen_close*>(self);
  f.bound_ = source();  // this source ends with this call
  f.close_now();
  return G_SOURCE_REMOVE;
}

void fullscreen_close::close_now() {
  if (closing_) return;
  // Set before the close is requested, so that defer_close then returns false. If the timer closes
  // at 3 seconds, a later script answer stops at the check above.
  closing_ = true;
  bound_.remove();
  gtk_window_close(window_);
}

}  // namespace shell::wkg
