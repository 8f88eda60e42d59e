// The content manager of a window: the page scripts, the bridge's private half in its own script
// world, the message handler that hands calls to the core, and pushes to the pages.
#include <functional>
#include <memory>
#include <string>
#include <thread>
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
    gstring raw(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    // The envelope comes from our own private-world script; anything else is refused.
    auto call = bridge::parse_envelope(raw ? raw.get() : "");
    if (!call || !self.host()) {
      respond(bridge::error_reply("invalid message"));
      return TRUE;
    }
    self.host()->on_message(w.label(), call->origin, call->url, call->body, respond);
  } catch (...) {
    respond(bridge::error_reply("internal error"));
  }
  return TRUE;
}

void engine::push_to_pages_impl(window_base& w, std::string_view message) {
  const std::string script = bridge::push_script(message);
  webkit_web_view_evaluate_javascript(static_cast<window_entry&>(w).webview, script.c_str(), -1,
                                      bridge_world, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell::wkg
