#include "shell/gtk/wkg_recovery.hh"

#include <cstdio>
#include <utility>

#include "shell/core/url.hh"
#include "shell/gtk/wkg.hh"

namespace shell::wkg {
namespace {

constexpr gint response_wait = 1;
constexpr gint response_reload = 2;

const char* describe(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
  }
  return "ended";
}

bool starts_with(const char* text, const std::string& prefix) {
  return text && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// The page as the prompt names it: its title and where it is from.
std::string page_name(WebKitWebView* webview) {
  const char* title = webkit_web_view_get_title(webview);
  const char* uri = webkit_web_view_get_uri(webview);
  std::string where = origin_of(uri ? uri : "");
  if (where.empty() && uri) where = uri;
  if (title && *title)
    return where.empty() ? "“" + std::string(title) + "”"
                         : "“" + std::string(title) + "” (" + where + ")";
  return where.empty() ? std::string("The page") : where;
}

}  // namespace

page_recovery::page_recovery(GtkWindow* window, WebKitWebView* webview, std::string builtin_origin,
                             std::string start, std::string error_page)
    : window_(window),
      webview_(webview),
      builtin_origin_(std::move(builtin_origin)),
      start_(std::move(start)),
      error_page_(std::move(error_page)) {
  signals_.emplace_back(webview, "decide-policy", G_CALLBACK(on_decide), this);
  signals_.emplace_back(webview, "web-process-terminated", G_CALLBACK(on_terminated), this);
  signals_.emplace_back(webview, "notify::is-web-process-responsive", G_CALLBACK(on_responsive),
                        this);
  signals_.emplace_back(webview, "load-changed", G_CALLBACK(on_load_changed), this);
}

page_recovery::~page_recovery() {
  signals_.clear();
  close_prompt();
}

// ------------------------------------------------------------------------- a process that ends

void page_recovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  gpointer self) {
  try {
    static_cast<page_recovery*>(self)->terminated(reason);
  } catch (...) {  // out of memory: the window keeps what it shows
  }
}

void page_recovery::terminated(WebKitWebProcessTerminationReason reason) {
  hang_timer_.remove();
  close_prompt();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && std::exchange(ending_on_request_, false))
    return load_soon(false);  // the user's Reload of a hung page: not a failure
  const bool stop = limiter_.failed(crash_limiter::clock::now()) == crash_limiter::verdict::stop;
  std::fprintf(stderr, "movra: the page's process %s; %s\n", describe(reason),
               stop ? "showing the error page" : "loading the page again");
  load_soon(stop);
}

void page_recovery::load_soon(bool error_page) {
  load_error_page_ = error_page;
  if (load_) return;
  load_ = source(g_idle_add(
      [](gpointer self) {
        auto& r = *static_cast<page_recovery*>(self);
        r.load_ = source();  // this source ends with this call
        r.load_now();
        return G_SOURCE_REMOVE;
      },
      this));
}

void page_recovery::load_now() {
  if (load_error_page_) return webkit_web_view_load_uri(webview_, error_page_.c_str());
  // The page the window had, from its history entry, which the engine loads in a new process.
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(webview_);
  if (webkit_back_forward_list_get_current_item(history)) return webkit_web_view_reload(webview_);
  const char* uri = webkit_web_view_get_uri(webview_);
  webkit_web_view_load_uri(webview_, uri && *uri ? uri : start_.c_str());
}

void page_recovery::on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& r = *static_cast<page_recovery*>(self);
  // An about: document in place of the page: the engine decides no response for it, so the
  // window goes back to the page it left (from the page cache, as it was).
  if (const char* uri = webkit_web_view_get_uri(webview); uri && starts_with(uri, "about:")) {
    if (webkit_web_view_can_go_back(webview)) webkit_web_view_go_back(webview);
    return;
  }
  // The user has left the error page (its Reload): the count starts afresh.
  if (r.limiter_.stopped() && !starts_with(webkit_web_view_get_uri(webview), r.error_page_))
    r.limiter_.restart();
}

// ------------------------------------------------------------------------------- navigations

gboolean page_recovery::on_decide(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  bool allowed = false;
  try {
    allowed = static_cast<page_recovery*>(self)->allowed(decision, type);
  } catch (...) {  // out of memory: refused
  }
  if (allowed) return FALSE;  // the other handlers and the engine decide the rest
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool page_recovery::allowed(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) const {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return navigation_allowed(uri ? uri : "", builtin_origin_, navigation_frame::child);
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return true;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    return navigation_allowed(uri ? uri : "", builtin_origin_, navigation_frame::top_level);
  }
  return true;  // a new window's: the opener and the engine handle those
}

// ------------------------------------------------------------------------------- a hung page

void page_recovery::on_responsive(GObject*, GParamSpec*, gpointer self) {
  auto& r = *static_cast<page_recovery*>(self);
  if (webkit_web_view_get_is_web_process_responsive(r.webview_)) {
    r.hang_timer_.remove();
    r.close_prompt();
    return;
  }
  if (!r.hang_timer_ && !r.dialog_) r.watch_hang();
}

void page_recovery::watch_hang() {
  hang_timer_ = source(g_timeout_add_seconds(
      static_cast<guint>(hang_grace.count()),
      [](gpointer self) {
        auto& r = *static_cast<page_recovery*>(self);
        r.hang_timer_ = source();  // this source ends with this call
        if (!webkit_web_view_get_is_web_process_responsive(r.webview_)) {
          try {
            r.show_prompt();
          } catch (...) {  // out of memory: asked again later
            r.watch_hang();
          }
        }
        return G_SOURCE_REMOVE;
      },
      this));
}

void page_recovery::show_prompt() {
  close_prompt();
  dialog_ = gtk_message_dialog_new(window_, GtkDialogFlags{}, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                   "%s", hang_prompt_title);
  const std::string detail = page_name(webview_) +
                             " is busy and does not answer. Wait for it, or reload it (what it "
                             "has not saved is lost).";
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog_), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog_), hang_prompt_title);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog_), TRUE);
  // Only the mnemonics, the mouse and Escape answer: Enter or Space meant for the chat never do.
  for (auto [label, response] :
       {std::pair{"_Wait", response_wait}, std::pair{"_Reload", response_reload}})
    gtk_widget_set_can_focus(gtk_dialog_add_button(GTK_DIALOG(dialog_), label, response), FALSE);
  dialog_response_ = signal_connection(dialog_, "response", G_CALLBACK(on_prompt_response), this);
  gtk_widget_show_all(dialog_);
  gtk_window_present(GTK_WINDOW(dialog_));
}

void page_recovery::on_prompt_response(GtkDialog*, gint response, gpointer self) {
  auto& r = *static_cast<page_recovery*>(self);
  r.close_prompt();
  if (response == response_reload) {
    r.ending_on_request_ = true;
    webkit_web_view_terminate_web_process(r.webview_);  // then on_terminated loads the page
    return;
  }
  // Wait, Escape or the dialog closed: asked again if the page is still stuck by then.
  if (!webkit_web_view_get_is_web_process_responsive(r.webview_)) r.watch_hang();
}

void page_recovery::close_prompt() {
  dialog_response_.disconnect();
  if (GtkWidget* d = std::exchange(dialog_, nullptr)) gtk_widget_destroy(d);
}

}  // namespace shell::wkg
