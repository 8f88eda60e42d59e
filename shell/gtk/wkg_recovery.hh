// A window's recovery from what goes wrong beneath its page, and where its page may go.
//
// The page's process ends (it crashed, exceeded the engine's memory limit, or was ended): the
// window loads the page it had again at once, in the same web view and so with the same profile.
// After crash_limiter::limit failures within crash_limiter::period it shows the built-in error
// page ("Movra stopped unexpectedly") instead, and nothing loads the page again on its own; the
// error page's Reload (or F5, Ctrl+R) leaves it, and a page other than the error page committed
// in the window starts the count afresh.
//
// A hung page: once the engine has found the page's process unresponsive for `hang_grace`, the
// window asks in a small dialog titled "The page is not responding" that names the page, with
// "_Wait" and "_Reload" (Alt+W, Alt+R; the buttons take no keyboard focus, so keys typed for the
// chat never answer). Reload ends the page's process and loads the page again (not counted as a
// failure); Wait, Escape or closing the dialog ask again after another `hang_grace` if the page
// is still stuck. A page that answers again closes the prompt.
//
// Navigations: the top-level page and its frames go only to http and https addresses and to the
// built-in origin (shell/core/recovery.hh); a frame may also hold about:, data: and blob:
// documents, and a top-level response of one of those is refused. The engine reports no frame
// kind with a navigation, so a navigation is judged as a frame's and the top-level response
// settles the rest. An about: document that takes the page's place (the engine decides no
// response for it) is left at once for the page before it. Other sites stay reachable: sign-in
// pages of other sites must work.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/core/recovery.hh"
#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

// How long the page's process may stay unresponsive before the prompt asks, and again after Wait.
inline constexpr std::chrono::seconds hang_grace{10};
// The hang prompt's title; the dialog is found by it.
inline constexpr const char* hang_prompt_title = "The page is not responding";

class page_recovery {
 public:
  // `builtin_origin`: "<scheme>://<host>" of the built-in pages; `start`: the address loaded when
  // the web view has none yet; `error_page`: the built-in error page's address.
  page_recovery(GtkWindow* window, WebKitWebView* webview, std::string builtin_origin,
                std::string start, std::string error_page);
  ~page_recovery();
  page_recovery(const page_recovery&) = delete;
  page_recovery& operator=(const page_recovery&) = delete;

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer self);
  static void on_responsive(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer self);
  static void on_prompt_response(GtkDialog*, gint response, gpointer self);

  void terminated(WebKitWebProcessTerminationReason reason);
  // Loads the page again (or the error page) from the event loop, outside the engine's signal.
  void load_soon(bool error_page);
  void load_now();
  bool allowed(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) const;
  void watch_hang();
  void show_prompt();
  void close_prompt();

  GtkWindow* window_;
  WebKitWebView* webview_;
  std::string builtin_origin_;
  std::string start_;
  std::string error_page_;
  crash_limiter limiter_;
  bool ending_on_request_ = false;  // the prompt's Reload ended the page's process
  bool load_error_page_ = false;    // what the pending load shows
  source load_;
  source hang_timer_;
  GtkWidget* dialog_ = nullptr;
  signal_connection dialog_response_;
  std::vector<signal_connection> signals_;
};

}  // namespace shell::wkg
