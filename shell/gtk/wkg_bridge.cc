// The content manager of a window: the page scripts, the bridge's private half in its own script
// world, the message handler that hands calls to the core, and pushes to the pages.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "shell/core/bridge_protocol.hh"
#include "shell/gtk/wkg.hh"

namespace shell::wkg {

// The bridge's private half (js/bridge_world.js), with the protocol's names filled in.
extern const std::string_view bridge_world_script;

namespace {

void add_script(WebKitUserContentManager* ucm, std::string_view text, const char* world) {
  std::string source(text);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(
                  source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// A string property of `object` no longer than `*budget` UTF-16 units (each takes at least one
// byte of UTF-8). Its length is read from the engine's value and it is converted only when it
// fits; the budget shrinks by its length.
enum class field { ok, missing, too_large };
field read_string(JSCValue* object, const char* name, std::size_t* budget, std::string& out) {
  auto value = ref<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return field::missing;
  auto length = ref<JSCValue>::adopt(jsc_value_object_get_property(value.get(), "length"));
  const double units =
      length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : -1;
  if (!(units >= 0)) return field::missing;
  if (units > static_cast<double>(*budget)) return field::too_large;
  *budget -= static_cast<std::size_t>(units);
  gstring text(jsc_value_to_string(value.get()));
  if (!text) return field::missing;
  out = text.get();
  return field::ok;
}

// The envelope as the private half posts it, an object: {frame: {origin, url}, body}. The body
// has the bridge's size limit, the frame's address and origin together the same again; a call
// over either is refused with the limit's error before anything else of it is converted.
result<bridge::envelope> read_envelope(JSCValue* value) {
  auto invalid = [] { return fail(errc::invalid_argument, "invalid message"); };
  if (!value || !jsc_value_is_object(value)) return invalid();
  auto frame = ref<JSCValue>::adopt(jsc_value_object_get_property(value, "frame"));
  if (!frame || !jsc_value_is_object(frame.get())) return invalid();
  bridge::envelope call;
  std::size_t body_budget = bridge::max_message_bytes, frame_budget = bridge::max_message_bytes;
  for (auto [object, name, budget, out] :
       {std::tuple{value, "body", &body_budget, &call.body},
        std::tuple{frame.get(), "url", &frame_budget, &call.url},
        std::tuple{frame.get(), "origin", &frame_budget, &call.origin}}) {
    switch (read_string(object, name, budget, *out)) {
      case field::ok:
        break;
      case field::missing:
        return invalid();
      case field::too_large:
        return fail(errc::invalid_argument, std::string(bridge::too_large_error));
    }
  }
  return call;
}

// The thread of the event loop, where the engine's objects belong.
std::thread::id ui_thread = std::this_thread::get_id();

// Runs `job` on the event loop's thread: at once when called there, else from the main loop.
void on_ui_thread(std::function<void()> job) {
  if (std::this_thread::get_id() == ui_thread) return job();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(p))();
        } catch (...) {
          // Nothing to answer: a reply that fails to go out leaves the call to WebKit's default.
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// One page call's reply: it holds WebKit's reply object until the answer is sent. The answer,
// and the release of a reply never answered (WebKit then settles the call with `undefined`),
// happen on the event loop's thread, where the engine's completion handler belongs.
//
// The answer travels as the reply's error message, a plain UTF-8 text, never as a JavaScript
// value: WebKit reads a reply value with its own deserialisation context (a JavaScriptCore
// virtual machine of its own, which it replaces after some idle time), so a value of any other
// context would be read outside the lock of the machine that owns it, racing that machine's
// collector and corrupting the heap. The private half (js/bridge_world.js) turns the text back
// into the reply.
class pending_reply {
 public:
  explicit pending_reply(WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)) {}
  pending_reply(const pending_reply&) = delete;
  pending_reply& operator=(const pending_reply&) = delete;
  ~pending_reply() {
    if (reply_) webkit_script_message_reply_unref(reply_);
  }

  void send(const std::string& text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    if (!reply) return;
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    webkit_script_message_reply_unref(reply);
  }

 private:
  WebKitScriptMessageReply* reply_;
};

// The reply function handed to the core for one call: callable from any thread, once.
std::function<void(std::string)> reply_function(WebKitScriptMessageReply* reply) {
  std::shared_ptr<pending_reply> pending(new pending_reply(reply),
                                         [](pending_reply* p) { on_ui_thread([p] { delete p; }); });
  return [pending](std::string text) {
    on_ui_thread([pending, text = std::move(text)] { pending->send(text); });
  };
}

}  // namespace

ref<WebKitUserContentManager> engine::content_manager(const webview_options& options,
                                                      window_entry& w) {
  auto ucm = ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_script(ucm.get(), bridge_world_script, bridge_world);
  for (std::string_view text : options.page_scripts) add_script(ucm.get(), text, nullptr);
  const std::string handler(bridge::ipc_handler);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), handler.c_str(),
                                                                         bridge_world);
  const std::string signal = "script-message-with-reply-received::" + handler;
  w.signals.emplace_back(ucm.get(), signal.c_str(), G_CALLBACK(on_message), &w);
  return ucm;
}

gboolean engine::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto& w = *static_cast<window_entry*>(data);
  engine& self = w.owner;
  auto respond = reply_function(reply);
  try {
    // The envelope comes from our own private-world script; anything else is refused.
    auto call = read_envelope(value);
    if (!call || !self.host()) {
      respond(bridge::error_reply(call ? "invalid message" : call.error().message));
      return TRUE;
    }
    self.host()->on_message(w.label(), call->origin, call->url, call->body, respond);
  } catch (...) {
    respond(bridge::error_reply("internal error"));
  }
  return TRUE;
}

void engine::push_to_pages_impl(window_base& w, std::string_view message) {
  // Only a document of the built-in origin takes it: the window may already show a page of
  // another origin whose commit has not reached this process yet, and a push (dropped files'
  // paths among them) must never reach that page. The bridge's world reads the frame's real
  // location, out of the page's reach.
  const std::string script = "if (location.origin === \"" + std::string(builtin_scheme_name) +
                             "://" + std::string(builtin_host_name) + "\") " +
                             bridge::push_script(message);
  webkit_web_view_evaluate_javascript(static_cast<window_entry&>(w).webview, script.c_str(), -1,
                                      bridge_world, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell::wkg
