// Sites' permission requests on the GTK back end: the prompt of each window, and the answers the
// profile keeps.
//
// The prompt. When a page asks for something the user decides (notifications, camera,
// microphone, screen sharing, location, reading the clipboard, a frame's cookies and website
// data), its window shows a small dialog, transient for the window and titled
// "<origin> wants to <what>", with the buttons "_Block" and "_Allow" (Alt+B, Alt+A). The origin
// is the top-level page's, also when a frame of the page asks (the engine lets a frame of another
// origin ask only for what the page delegated to it). The buttons take no keyboard focus, so
// that Enter or Space typed for the chat never answers: the mnemonics, the mouse and Escape do.
//   - Allow or Block answers the page and is stored for the origin and permission (screen
//     sharing: Block is stored, Allow holds this once, as browsers ask each time).
//   - Escape or closing the dialog answers "not now": refused this time, nothing stored.
//   - One prompt per window at a time; later requests wait in order, and one whose answer has
//     been stored meanwhile is answered without a prompt.
//   - A new page in the window (a committed navigation) refuses what the old page still waited
//     for; so does the window's end. Every request gets exactly one answer.
//   - Notifications asked without a gesture: the engine refuses those by itself, so the top-level
//     page's Notification.requestPermission() asks the shell first (ask_notifications_for_page,
//     js/page_signals.js) and gets the same prompt. Once answered (and stored), the request goes
//     to the engine inside a gesture the shell lends, and the engine takes the stored answer;
//     "not now" answers the page "default" and leaves the engine's own state alone, so that
//     Notification.permission stays "default" and navigator.permissions.query "prompt", as after
//     a dismissed prompt in a browser.
//   - After "not now" to notifications, the document gets no further notification prompt until
//     the window's page is loaded again: a page cannot flood the user with them.
//
// Taken back (the settings page's Forget): the answer leaves the store and the file at once, and
// the site's next request that reaches the program asks again. The engine keeps some answers
// itself: a document keeps a camera, microphone or location it was given until it is replaced,
// and a web process keeps the notification answer it started with (or was given) for as long as
// it runs, with no way for the program to take it back. For notifications the program therefore
// tells the site's documents the answer itself (js/page_signals.js): from the Forget on,
// Notification.permission reads "default" and the next Notification.requestPermission() gets the
// prompt; the answer given then is what the page is told, and a notification the site shows
// while it is not allowed is closed unshown. An Allow given after an earlier Block cannot reach a
// web process that holds the Block: the page is told "granted", but the engine shows its
// notifications only once the page runs in a new web process (the next start).
//
// The store. Answers live in <profile>/site-permissions.json (shell/core/site_permissions.hh),
// written whole to a temporary file that replaces the old one. On the next start a request with
// a stored answer gets it without a prompt, `navigator.permissions.query` reports it
// (`query-permission-state`), and `Notification.permission` reports the notification answers
// from the web process's start (`initialize-notification-permissions`). A file that cannot be
// read as answers is never overwritten: it is renamed to site-permissions.json.damaged (or
// .damaged-2, ...) and the program says so on stderr; if it cannot be renamed, answers are kept
// for this run only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/core/engine.hh"
#include "shell/core/site_permissions.hh"
#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

// The prompt's title for a request of `origin`; the dialog is found by it.
std::string permission_prompt_title(std::string_view origin, std::string_view what);

class permission_prompts;

// The profile's answers, shared by every window of a web context.
class permission_keeper {
 public:
  // Reads <folder>/site-permissions.json; without a folder (an ephemeral profile) answers are
  // kept for this run only.
  permission_keeper(WebKitWebContext* context, std::optional<std::filesystem::path> folder);
  permission_keeper(const permission_keeper&) = delete;
  permission_keeper& operator=(const permission_keeper&) = delete;

  std::optional<site_answer> find(std::string_view origin, std::string_view permission) const {
    return store_.find(origin, permission);
  }
  // Stores `answer` for each of `permissions` and writes the file.
  void remember(std::string_view origin, const std::vector<std::string>& permissions,
                site_answer answer);
  // Every stored answer, by origin then permission.
  std::vector<site_permission_entry> answers() const;
  // Takes a stored answer back and writes the file; an error when there is none.
  result<void> forget(std::string_view origin, std::string_view permission);
  // Whether the answer to notifications of `origin` was taken back in this run: its documents
  // are told the answer by the program (see above).
  bool notifications_taken_back(std::string_view origin) const {
    return notifications_taken_back_.contains(origin);
  }
  const std::set<std::string, std::less<>>& notifications_taken_back() const {
    return notifications_taken_back_;
  }

  // The prompts of each window, told when an answer to notifications taken back changes.
  void watch(permission_prompts* prompts) { watchers_.push_back(prompts); }
  void unwatch(permission_prompts* prompts) { std::erase(watchers_, prompts); }

 private:
  static void on_initialize_notifications(WebKitWebContext* context, gpointer self);
  void load();
  void save();
  void notifications_changed(std::string_view origin);

  site_permissions store_;
  std::optional<std::filesystem::path> file_;  // none: nothing is written
  std::set<std::string, std::less<>> notifications_taken_back_;
  std::vector<permission_prompts*> watchers_;
  signal_connection initialize_;
};

// The permission prompts of one window.
class permission_prompts {
 public:
  permission_prompts(permission_keeper& keeper, GtkWindow* window, WebKitWebView* webview);
  // Refuses every request still waiting and closes the prompt.
  ~permission_prompts();

  // The top-level page asked for notification permission through its own script, with or without
  // a gesture; it is answered through that script.
  void ask_notifications_for_page();
  // The answer to notifications of `origin`, taken back in this run, changed: the documents of
  // that origin are told it, the present one now and later ones as they start.
  void notification_answer_changed(const std::string& origin);
  permission_prompts(const permission_prompts&) = delete;
  permission_prompts& operator=(const permission_prompts&) = delete;

  // What one request asks, once classified (wkg_permissions.cc).
  struct ask {
    std::vector<std::string> permissions;  // the stored names it answers
    std::string what;                      // "use your camera", as the prompt says it
    bool store_allow = true;               // false: Allow holds this once
  };
  struct waiting {
    ref<WebKitPermissionRequest> request;  // none: the page's own ask for notifications
    std::string origin;
    ask asked;
  };

 private:
  static gboolean on_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_response(GtkDialog* dialog, gint response, gpointer self);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* note, gpointer self);

  void take(WebKitPermissionRequest* request);
  // The stored answer to all of `asked`: allow when every part is allowed, block when any part
  // is blocked, none otherwise.
  std::optional<site_answer> stored(const std::string& origin, const ask& asked) const;
  void show_next();
  void answer_front(std::optional<site_answer> answer);
  // Answers the page's own ask for notifications (page_signals.hh): ask the engine now (or, for
  // an answer taken back, tell the page the answer), or "not now".
  void answer_page(bool ask_engine);
  // Tells the present document `detail` (page_signals.hh notification_answer_*).
  void tell_page(std::string_view detail);
  // What the documents of `origin` are told of their answer to notifications.
  std::string_view told_answer(std::string_view origin) const;
  // `document_gone`: the page's own ask has no one left to answer.
  void refuse_all(bool document_gone = true);
  void close_dialog();

  permission_keeper& keeper_;
  GtkWindow* window_;  // the prompt's parent
  WebKitWebView* webview_;
  std::string origin_;                  // of the committed top-level page; empty for an opaque one
  std::deque<waiting> queue_;           // the front is the one shown
  bool page_asked_ = false;             // the page's own ask for notifications is in the queue
  bool notifications_not_now_ = false;  // in this document
  GtkWidget* dialog_ = nullptr;
  std::vector<signal_connection> signals_;
  signal_connection dialog_response_;
  // Tells each new document of an origin whose answer was taken back what it is.
  std::unique_ptr<WebKitUserScript, void (*)(WebKitUserScript*)> told_script_{
      nullptr, webkit_user_script_unref};
};

}  // namespace shell::wkg
