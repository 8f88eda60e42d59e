#include "shell/gtk/wkg_permissions.hh"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "shell/core/page_signals.hh"
#include "shell/core/url.hh"
#include "shell/gtk/wkg.hh"

namespace shell::wkg {
namespace {

constexpr gint response_block = 1;
constexpr gint response_allow = 2;
constexpr int max_damaged_copies = 100;

// The engine refuses a getUserMedia that no device can serve, before anything is asked, with an
// OverconstrainedError that names no constraint, also when the machine has no device of a kind
// asked for at all. A browser (and WebView2) answers that with NotFoundError, which is what
// pages test for to say "no camera" or "no microphone". Added to every frame's page world.
constexpr const char* capture_errors_script = R"js((() => {
  const media = globalThis.MediaDevices && MediaDevices.prototype;
  if (!media || typeof media.getUserMedia !== 'function') return;
  const getUserMedia = media.getUserMedia;
  const enumerateDevices = media.enumerateDevices;
  const wanted = (c) => c !== undefined && c !== false;
  const patched = {
    getUserMedia(constraints) {
      return getUserMedia.call(this, constraints).catch(async (e) => {
        if (!e || e.name !== 'OverconstrainedError' || e.constraint) throw e;
        const kinds = new Set((await enumerateDevices.call(this)).map((d) => d.kind));
        if ((wanted(constraints && constraints.audio) && !kinds.has('audioinput')) ||
            (wanted(constraints && constraints.video) && !kinds.has('videoinput')))
          throw new DOMException('Requested device not found', 'NotFoundError');
        throw e;
      });
    },
  };
  Object.defineProperty(media, 'getUserMedia',
                        {value: patched.getUserMedia, writable: true, configurable: true});
})();
)js";

// How a request is handled.
enum class handling {
  prompt,          // the user decides
  allow,           // without a prompt
  deny,            // without a prompt
  follow_devices,  // allowed when the camera or the microphone is allowed
};

struct classified {
  handling how = handling::deny;
  permission_prompts::ask asked;
};

classified user_media(WebKitUserMediaPermissionRequest* request) {
  if (webkit_user_media_permission_is_for_display_device(request)) {
    // Screen sharing is asked every time, as browsers do: a stored Allow would let the page show
    // the screen unasked at any later start. A Block is kept, so that a page cannot nag.
    return {handling::prompt, {{"display-capture"}, "share your screen", false}};
  }
  const bool audio = webkit_user_media_permission_is_for_audio_device(request);
  const bool video = webkit_user_media_permission_is_for_video_device(request);
  if (audio && video)
    return {handling::prompt, {{"camera", "microphone"}, "use your camera and microphone"}};
  if (video) return {handling::prompt, {{"camera"}, "use your camera"}};
  if (audio) return {handling::prompt, {{"microphone"}, "use your microphone"}};
  return {};
}

// The Storage Access API: a frame of another site asks for its own cookies and website data
// under this page. The answer is kept per site that asks.
classified website_data(WebKitWebsiteDataAccessPermissionRequest* request) {
  const char* domain = webkit_website_data_access_permission_request_get_requesting_domain(request);
  std::string name = domain ? domain : "";
  std::string key = "storage-access:" + name;
  if (name.empty() || !site_permissions::valid_permission(key)) return {};
  return {handling::prompt, {{key}, "let " + name + " use its cookies and website data here"}};
}

permission_prompts::ask notifications_ask() {
  return {{"notifications"}, "show notifications"};
}

bool is_notifications(const permission_prompts::ask& asked) {
  return asked.permissions.size() == 1 && asked.permissions[0] == "notifications";
}

classified classify(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
    return {handling::prompt, notifications_ask()};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
    return user_media(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
    return {handling::prompt, {{"geolocation"}, "know your location"}};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
    return {handling::prompt, {{"clipboard-read"}, "read your clipboard"}};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request))
    return website_data(WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request));
  // The names of the cameras and microphones (enumerateDevices): a browser shows them once the
  // site may use a device, and asks nothing of its own for them.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {handling::follow_devices, {}};
  // Pointer lock: browsers grant it without asking and show how to leave it; the engine leaves
  // it on Escape.
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {handling::allow, {}};
  // Protected media (EME): the engine's key systems run inside its own processes and see nothing
  // of the user's; browsers on the desktop allow them without asking.
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {handling::allow, {}};
  // Installing codecs on the system is not the page's to ask for: the install script brings the
  // codecs the program needs. Refused quietly, as is any kind of request unknown here.
  return {};
}

void answer(WebKitPermissionRequest* request, bool allow) {
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
}

// The stored names that `query` (navigator.permissions.query) asks about.
std::optional<std::string> queried_permission(std::string_view name) {
  for (std::string_view known : {"notifications", "camera", "microphone", "geolocation"})
    if (name == known) return std::string(known);
  return std::nullopt;
}

}  // namespace

std::string permission_prompt_title(std::string_view origin, std::string_view what) {
  return std::string(origin) + " wants to " + std::string(what);
}

// ------------------------------------------------------------------------- permission_keeper

permission_keeper::permission_keeper(WebKitWebContext* context,
                                     std::optional<std::filesystem::path> folder)
    : initialize_(context, "initialize-notification-permissions",
                  G_CALLBACK(on_initialize_notifications), this) {
  if (folder) file_ = *folder / site_permissions_file;
  load();
}

void permission_keeper::load() {
  if (!file_) return;
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file_->c_str(), &contents, &length, &error)) {
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    if (!missing) {
      std::fprintf(stderr,
                   "movra: cannot read %s (%s): site permissions are kept for this run only\n",
                   file_->c_str(), error->message);
      file_.reset();
    }
    g_error_free(error);
    return;
  }
  gstring text(contents);
  auto read = site_permissions::parse(std::string_view(text.get(), length));
  if (read) {
    store_ = std::move(*read);
    return;
  }
  // Kept for the user under another name, never overwritten.
  for (int n = 1; n <= max_damaged_copies; ++n) {
    std::filesystem::path aside = *file_;
    aside += n == 1 ? ".damaged" : ".damaged-" + std::to_string(n);
    if (g_file_test(aside.c_str(), G_FILE_TEST_EXISTS)) continue;
    if (g_rename(file_->c_str(), aside.c_str()) == 0) {
      std::fprintf(stderr, "movra: %s: %s; kept as %s, site permissions start empty\n",
                   file_->c_str(), read.error().message.c_str(), aside.c_str());
      return;
    }
    break;
  }
  std::fprintf(stderr,
               "movra: %s: %s; left as it is, site permissions are kept for this run only\n",
               file_->c_str(), read.error().message.c_str());
  file_.reset();
}

void permission_keeper::remember(std::string_view origin,
                                 const std::vector<std::string>& permissions, site_answer answer) {
  bool changed = false;
  bool notifications = false;
  for (const auto& permission : permissions) {
    if (store_.find(origin, permission) == answer) continue;
    const bool set = store_.set(origin, permission, answer).has_value();
    changed = set || changed;
    notifications = (set && permission == "notifications") || notifications;
  }
  if (changed) save();
  if (notifications && notifications_taken_back(origin)) notifications_changed(origin);
}

std::vector<site_permission_entry> permission_keeper::answers() const {
  std::vector<site_permission_entry> entries;
  store_.each_answer(
      [&](const std::string& origin, const std::string& permission, site_answer answer) {
        entries.push_back({origin, permission, answer});
      });
  return entries;
}

result<void> permission_keeper::forget(std::string_view origin, std::string_view permission) {
  if (!store_.forget(origin, permission))
    return fail(errc::not_found,
                "no stored answer for " + std::string(permission) + " of " + std::string(origin));
  save();
  if (permission == "notifications") {
    notifications_taken_back_.emplace(origin);
    notifications_changed(origin);
  }
  return {};
}

void permission_keeper::notifications_changed(std::string_view origin) {
  const std::string name(origin);
  for (permission_prompts* prompts : watchers_) prompts->notification_answer_changed(name);
}

void permission_keeper::save() {
  if (!file_) return;
  std::string text = store_.serialise();
  GError* error = nullptr;
  g_mkdir_with_parents(file_->parent_path().c_str(), 0700);
  // A temporary file in the same folder, synced, then renamed over the old one.
  if (!g_file_set_contents_full(file_->c_str(), text.data(), static_cast<gssize>(text.size()),
                                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                   G_FILE_SET_CONTENTS_DURABLE),
                                0600, &error)) {
    std::fprintf(stderr, "movra: cannot write %s: %s\n", file_->c_str(), error->message);
    g_error_free(error);
  }
}

void permission_keeper::on_initialize_notifications(WebKitWebContext* context, gpointer self) {
  const auto& store = static_cast<permission_keeper*>(self)->store_;
  auto origins = [&](site_answer a) {
    GList* list = nullptr;
    for (const auto& origin : store.origins_with("notifications", a))
      if (WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str()))
        list = g_list_prepend(list, o);
    return list;
  };
  GList* allowed = nullptr;
  GList* blocked = nullptr;
  try {
    allowed = origins(site_answer::allow);
    blocked = origins(site_answer::block);
  } catch (...) {  // out of memory: the pages ask again
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, blocked);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(blocked, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// ------------------------------------------------------------------------ permission_prompts

permission_prompts::permission_prompts(permission_keeper& keeper, GtkWindow* window,
                                       WebKitWebView* webview)
    : keeper_(keeper), window_(window), webview_(webview) {
  if (WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(webview))
    add_script(content, capture_errors_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  signals_.emplace_back(webview, "permission-request", G_CALLBACK(on_request), this);
  signals_.emplace_back(webview, "query-permission-state", G_CALLBACK(on_query), this);
  signals_.emplace_back(webview, "load-changed", G_CALLBACK(on_load_changed), this);
  // Before the window's notifications (wkg_notifications), which show what gets past this.
  signals_.emplace_back(webview, "show-notification", G_CALLBACK(on_show_notification), this);
  keeper_.watch(this);
}

permission_prompts::~permission_prompts() {
  keeper_.unwatch(this);
  signals_.clear();
  refuse_all();
}

gboolean permission_prompts::on_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self) {
  try {
    static_cast<permission_prompts*>(self)->take(request);
  } catch (...) {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void permission_prompts::take(WebKitPermissionRequest* request) {
  classified c = classify(request);
  if (origin_.empty() || c.how == handling::deny) return answer(request, false);
  if (c.how == handling::allow) return answer(request, true);
  if (c.how == handling::follow_devices) {
    return answer(request, keeper_.find(origin_, "camera") == site_answer::allow ||
                               keeper_.find(origin_, "microphone") == site_answer::allow);
  }
  if (auto known = stored(origin_, c.asked)) return answer(request, *known == site_answer::allow);
  if (notifications_not_now_ && is_notifications(c.asked)) return answer(request, false);
  waiting w{ref<WebKitPermissionRequest>::adopt(
                WEBKIT_PERMISSION_REQUEST(g_object_ref(G_OBJECT(request)))),
            origin_, std::move(c.asked)};
  queue_.push_back(std::move(w));
  if (!dialog_) show_next();
}

std::optional<site_answer> permission_prompts::stored(const std::string& origin,
                                                      const ask& asked) const {
  bool all_allowed = !asked.permissions.empty();
  for (const auto& permission : asked.permissions) {
    auto known = keeper_.find(origin, permission);
    if (known == site_answer::block) return site_answer::block;
    // A part whose Allow is never stored is asked again.
    if (known != site_answer::allow || !asked.store_allow) all_allowed = false;
  }
  return all_allowed ? std::optional(site_answer::allow) : std::nullopt;
}

void permission_prompts::ask_notifications_for_page() {
  if (page_asked_) return;  // the page's script asks once at a time; this is a repeat
  if (notifications_not_now_) return answer_page(false);
  // Stored, or a page without an origin: the engine's request is answered at once (take).
  if (origin_.empty() || stored(origin_, notifications_ask())) return answer_page(true);
  page_asked_ = true;
  queue_.push_back({{}, origin_, notifications_ask()});
  if (!dialog_) show_next();
}

void permission_prompts::answer_page(bool ask_engine) {
  if (!ask_engine) return tell_page(notification_answer_default);
  if (!keeper_.notifications_taken_back(origin_)) return tell_page(notification_answer_ask);
  const std::string_view told = told_answer(origin_);
  tell_page(told == notification_answer_forgotten ? notification_answer_default : told);
}

void permission_prompts::tell_page(std::string_view detail) {
  const std::string script = "document.dispatchEvent(new CustomEvent(\"" +
                             std::string(notification_answer_event) + "\", {detail: \"" +
                             std::string(detail) + "\"}))";
  // Run by the program, so inside a user gesture of the engine's: the page's script hands its
  // request to the engine within it.
  webkit_web_view_evaluate_javascript(webview_, script.c_str(), -1, bridge_world, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::string_view permission_prompts::told_answer(std::string_view origin) const {
  const auto answer = keeper_.find(origin, "notifications");
  if (!answer) return notification_answer_forgotten;
  return *answer == site_answer::allow ? notification_answer_granted : notification_answer_denied;
}

void permission_prompts::notification_answer_changed(const std::string& origin) {
  // Each new top-level document of such an origin is told its answer as it starts, after
  // js/page_signals.js (a script of the same world added before) has begun to listen.
  nlohmann::json told = nlohmann::json::array();
  for (const auto& o : keeper_.notifications_taken_back())
    told.push_back({o, std::string(told_answer(o))});
  const std::string script =
      "(() => {\n  if (window.top !== window) return;\n  const answer = new Map(" + told.dump() +
      ").get(location.origin);\n  if (answer) document.dispatchEvent(new CustomEvent(\"" +
      std::string(notification_answer_event) + "\", {detail: answer}));\n})();\n";
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(webview_);
  if (told_script_) webkit_user_content_manager_remove_script(content, told_script_.get());
  told_script_.reset(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                            nullptr));
  webkit_user_content_manager_add_script(content, told_script_.get());
  if (origin == origin_) tell_page(told_answer(origin));
}

gboolean permission_prompts::on_show_notification(WebKitWebView*, WebKitNotification* note,
                                                  gpointer self) {
  auto& p = *static_cast<permission_prompts*>(self);
  // The engine's web process may still hold an Allow the user has taken back.
  if (p.origin_.empty() || !p.keeper_.notifications_taken_back(p.origin_) ||
      p.keeper_.find(p.origin_, "notifications") == site_answer::allow)
    return FALSE;
  webkit_notification_close(note);
  return TRUE;
}

void permission_prompts::show_next() {
  while (!queue_.empty()) {
    waiting& next = queue_.front();
    if (auto known = stored(next.origin, next.asked)) {
      if (next.request) {
        answer(next.request.get(), *known == site_answer::allow);
      } else {
        page_asked_ = false;
        answer_page(true);
      }
      queue_.pop_front();
      continue;
    }
    std::string title = permission_prompt_title(next.origin, next.asked.what);
    dialog_ = gtk_message_dialog_new(window_, GtkDialogFlags{}, GTK_MESSAGE_QUESTION,
                                     GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog_), "%s",
        next.asked.store_allow
            ? "Your answer is remembered for this site. Escape: not now."
            : "Allow shares it this time only; Block is remembered. Escape: not now.");
    gtk_window_set_title(GTK_WINDOW(dialog_), title.c_str());
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog_), TRUE);
    // Only the mnemonics, the mouse and Escape answer: Enter or Space meant for the chat never do.
    for (auto [label, response] :
         {std::pair{"_Block", response_block}, std::pair{"_Allow", response_allow}})
      gtk_widget_set_can_focus(gtk_dialog_add_button(GTK_DIALOG(dialog_), label, response), FALSE);
    dialog_response_ = signal_connection(dialog_, "response", G_CALLBACK(on_response), this);
    gtk_widget_show_all(dialog_);
    gtk_window_present(GTK_WINDOW(dialog_));
    return;
  }
}

void permission_prompts::on_response(GtkDialog*, gint response, gpointer self) {
  auto& p = *static_cast<permission_prompts*>(self);
  try {
    std::optional<site_answer> given;
    if (response == response_allow) given = site_answer::allow;
    if (response == response_block) given = site_answer::block;
    p.answer_front(given);  // anything else (Escape, the window closed): not now
    p.show_next();
  } catch (...) {
    p.refuse_all(false);
  }
}

void permission_prompts::answer_front(std::optional<site_answer> given) {
  close_dialog();
  if (queue_.empty()) return;
  waiting front = std::move(queue_.front());
  queue_.pop_front();
  if (!given && is_notifications(front.asked)) notifications_not_now_ = true;
  if (given && (*given == site_answer::block || front.asked.store_allow))
    keeper_.remember(front.origin, front.asked.permissions, *given);
  if (front.request) return answer(front.request.get(), given == site_answer::allow);
  page_asked_ = false;
  answer_page(given.has_value());
}

void permission_prompts::refuse_all(bool document_gone) {
  close_dialog();
  while (!queue_.empty()) {
    if (queue_.front().request)
      answer(queue_.front().request.get(), false);
    else if (!document_gone)
      answer_page(false);
    queue_.pop_front();
  }
  page_asked_ = false;
}

void permission_prompts::close_dialog() {
  dialog_response_.disconnect();
  if (GtkWidget* d = std::exchange(dialog_, nullptr)) gtk_widget_destroy(d);
}

void permission_prompts::on_load_changed(WebKitWebView* webview, WebKitLoadEvent event,
                                         gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& p = *static_cast<permission_prompts*>(self);
  // What the old page waited for goes with it, unstored.
  p.refuse_all();
  p.notifications_not_now_ = false;
  try {
    const char* uri = webkit_web_view_get_uri(webview);
    p.origin_ = origin_of(uri ? uri : "");
  } catch (...) {
    p.origin_.clear();
  }
}

gboolean permission_prompts::on_query(WebKitWebView*, WebKitPermissionStateQuery* query,
                                      gpointer self) {
  auto& p = *static_cast<permission_prompts*>(self);
  try {
    auto permission = queried_permission(webkit_permission_state_query_get_name(query));
    if (!permission || p.origin_.empty()) return FALSE;
    // A frame of another origin is told what the engine tells it.
    gstring asking(
        webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query)));
    if (!asking || p.origin_ != asking.get()) return FALSE;
    auto known = p.keeper_.find(p.origin_, *permission);
    webkit_permission_state_query_finish(query, !known ? WEBKIT_PERMISSION_STATE_PROMPT
                                                : *known == site_answer::allow
                                                    ? WEBKIT_PERMISSION_STATE_GRANTED
                                                    : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

// ------------------------------------------------------------------- the settings page's calls

void engine::site_permissions_impl(done_fn<std::vector<site_permission_entry>> done) {
  done(permissions_ ? permissions_->answers() : std::vector<site_permission_entry>{});
}

void engine::forget_site_permission_impl(const std::string& origin, const std::string& permission,
                                         done_fn<void> done) {
  if (!permissions_)
    return done(fail(errc::not_found, "no stored answer for " + permission + " of " + origin));
  done(permissions_->forget(origin, permission));
}

}  // namespace shell::wkg
