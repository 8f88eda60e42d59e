// The content manager of a window: the page scripts, the bridge's private half in its own script
// world, the message handler that hands calls to the core, and pushes to the pages.
#include <string>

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

}  // namespace

JSCContext* engine::reply_context() {
  if (!reply_context_) reply_context_ = ref<JSCContext>::adopt(jsc_context_new());
  return reply_context_.get();
}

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
  webkit_script_message_reply_ref(reply);
  JSCContext* ctx = self.reply_context();
  auto respond = [reply, ctx](const std::string& text) {
    JSCValue* v = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
  };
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
