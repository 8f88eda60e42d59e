// The content manager of a window: the page scripts, the bridge's private half in its own script
// world, the message handler that hands calls to the core, and pushes to the pages.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "shell/core/bridge/protocol.hh"
#include "shell/gtk/wkg.hh"

namespace shell::wkg {

// The bridge's private half (js/bridge_world.js), with the protocol's names filled in.
extern const std::string_view bridge_world_script;

void add_script(WebKitUserContentManager* ucm, std::string_view text,
                WebKitUserContentInjectedFrames frames, const char* world) {
  std::string source(text);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), frames,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

namespace {

// The length of a string value in UTF-16 units, read from the engine's value without converting
// it; -1 when `value` is not a string. Each unit takes at least one byte of UTF-8.
double string_units(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return -1;
  auto length = ref<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
  const double units =
      length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : -1;
  return units >= 0 ? units : -1;
}

// The text the private half posted (see bridge::parse_posted), read from the engine's value.
// Its bodies have the bridge's size limit, and together with the calls gathered around them
// little more; the frame's address and origin have the limit again. A text over all of that is
// refused before it is converted.
constexpr std::size_t gathered_bytes = 1u << 20;

result<gstring> read_posted(JSCValue* value) {
  const double units = string_units(value);
  if (units < 0) return fail(errc::invalid_argument, "invalid message");
  if (units > 2 * static_cast<double>(bridge::max_message_bytes) + gathered_bytes)
    return fail(errc::invalid_argument, std::string(bridge::too_large_error));
  gstring text(jsc_value_to_string(value));
  if (!text) return fail(errc::invalid_argument, "invalid message");
  return text;
}

// One posted message's way back: it holds WebKit's reply object until the one answer text is sent;
// on the event loop's thread only, where the engine's completion handler belongs. Released
// unanswered, WebKit settles the message with `undefined`.
//
// The answer travels as the reply's error message, a plain UTF-8 text, never as a JavaScript
// value: WebKit reads a reply value with its own deserialisation context (a JavaScriptCore
// virtual machine of its own, which it replaces after some idle time), so a value of any other
// context would be read outside the lock of the machine that owns it, racing that machine's
// collector and corrupting the heap. The private half (js/bridge_world.js) reads the text.
class script_reply final : public bridge::route {
 public:
  explicit script_reply(WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)) {}
  script_reply(const script_reply&) = delete;
  script_reply& operator=(const script_reply&) = delete;
  ~script_reply() override {
    if (reply_) webkit_script_message_reply_unref(reply_);
  }

  void send(std::string text) override {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    if (!reply) return;
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    webkit_script_message_reply_unref(reply);
  }

 private:
  WebKitScriptMessageReply* reply_;
};

}  // namespace

ref<WebKitUserContentManager> engine::content_manager(const webview_options& options,
                                                      window_entry& w) {
  auto ucm = ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_script(ucm.get(), bridge_world_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, bridge_world);
  for (std::string_view text : options.page_scripts)
    add_script(ucm.get(), text, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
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
  auto back = std::make_unique<script_reply>(reply);
  try {
    // The text comes from our own private-world script; the core reads the rest.
    auto text = read_posted(value);
    if (!text) {
      back->send(bridge::answer_every(bridge::error_reply(text.error().message)));
      return TRUE;
    }
    w.owner.bridge().take_post(w.label(), std::string(text->get()), std::move(back));
  } catch (const std::exception& e) {
    if (back)
      back->send(
          bridge::answer_every(bridge::error_reply(std::string("internal error: ") + e.what())));
  }
  return TRUE;
}

void engine::push_to_pages_impl(window_base& w, std::string_view message) {
  // Only a document of the built-in origin takes it: the window may already show a page of
  // another origin whose commit has not reached this process yet, and a push (dropped files'
  // paths among them) must never reach that page. The bridge's world reads the frame's real
  // location, out of the page's reach.
  const std::string script =
      "if (location.origin === \"" + builtin_origin() + "\") " + bridge::push_script(message);
  webkit_web_view_evaluate_javascript(static_cast<window_entry&>(w).webview, script.c_str(), -1,
                                      bridge_world, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell::wkg
