// The page bridge's transport on WebView2: a document's message goes to the core's call pipeline
// (shell/core/bridge/pipeline.hh) with the sender that the engine names and a route back to that
// document; answers and pushes go out as UTF-16 texts posted to it. Drag messages stay here; page
// signals go to the unread count (wv2_unread.cc), the key script's word to the settings
// (wv2_settings.cc).
#include "shell/core/bridge/pipeline.hh"
#include "shell/core/native_events.hh"
#include "shell/core/url.hh"
#include "shell/win32/wv2_drag.hh"
#include "shell/win32/wv2_settings.hh"
#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {
namespace {

using win32::narrow;
using win32::widen;

// The origin of a sending document as the bridge names it: "null" for one without (about:,
// data:, ...).
std::string sender_origin(std::string_view url) {
  std::string origin = origin_of(url);
  return origin.empty() ? "null" : origin;
}

// A message's text as the engine hands it over: UTF-16 in the engine's own allocation, held here
// until the pipeline has read it, and converted to UTF-8 range by range where it reads it (a
// large body on the worker).
class engine_message final : public bridge::message_text {
 public:
  // Takes the message's text; false when the message is not a string.
  bool take(com::ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (FAILED(args->TryGetWebMessageAsString(text_.put()))) return false;
    view_ = text_.view();
    return true;
  }
  std::wstring_view view() const { return view_; }

  std::size_t units() const override { return view_.size(); }
  std::string read(std::size_t from, std::size_t count) const override {
    return narrow(view_.substr(from, count));
  }

 private:
  co_string text_;
  std::wstring_view view_;
};

// The way back to the document that sent a message: the top-level document (target 0) or a frame,
// in the generation it had then. It holds the web view's state weakly: once the web view has
// closed, nothing is sent and the document is gone.
class document_route final : public bridge::route {
 public:
  // `answered` false: the answers go into the void (see web_state::on_message).
  document_route(std::weak_ptr<web_state> state, std::uint64_t target, std::uint64_t generation,
                 bool answered)
      : state_(std::move(state)), target_(target), generation_(generation), answered_(answered) {}

  void send(std::string text) override {
    if (!answered_) return;
    if (auto state = state_.lock()) state->post(target_, generation_, widen(text));
  }
  bool alive() const override {
    auto state = state_.lock();
    return state && state->holds(target_, generation_);
  }

 private:
  std::weak_ptr<web_state> state_;
  std::uint64_t target_, generation_;
  bool answered_;
};

}  // namespace

bool web_state::holds(std::uint64_t id, std::uint64_t generation) const {
  auto it = targets.find(id);
  return it != targets.end() && it->second.generation == generation;
}

void web_state::post(std::uint64_t id, std::uint64_t generation, const std::wstring& text) {
  if (!holds(id, generation)) return;  // page replaced
  const target& to = targets.at(id);
  if (to.frame)
    to.frame->PostWebMessageAsString(text.c_str());
  else
    webview->PostWebMessageAsString(text.c_str());
}

void web_state::on_message(std::uint64_t id, com::ICoreWebView2WebMessageReceivedEventArgs* args) {
  auto it = targets.find(id);
  if (it == targets.end()) return;
  auto text = std::make_shared<engine_message>();
  if (!text->take(args)) return;  // not a bridge call
  if (is_drag_message(text->view())) return on_drag_message(id, args, text->view());
  if (text->view().size() == settings_key_message.size() &&
      narrow(text->view()) == settings_key_message)
    return on_settings_key(id, args);
  if (auto signal = page_signal_in(text->view())) return on_page_signal(id, args, *signal);

  // The sender is the engine's: the Source of the document that posted the message. A message
  // whose document the engine cannot name goes on with no origin, and is refused.
  co_string source;
  std::string url;
  if (SUCCEEDED(args->get_Source(source.put()))) url = narrow(source.str());
  bridge::sender from{site.label, sender_origin(url), url};
  // A message of a top-level document that another origin's page has replaced since is taken,
  // and answered into the void: the answer would reach the other origin's page. (The address
  // alone may change within one document.)
  const bool answered = id != 0 || from.origin == sender_origin(top_url());
  auto back =
      std::make_shared<document_route>(weak_from_this(), id, it->second.generation, answered);
  site.owner->bridge().take_message(from, std::move(text), std::move(back));
}

// A drag message of the drag script (wv2_drag.hh), reported as the core's drag-and-drop event
// when the window has drag and drop on and the engine names the built-in origin as the Source of
// the top-level document, which is still a built-in one. Frames and other origins are not heard.
void web_state::on_drag_message(std::uint64_t id,
                                com::ICoreWebView2WebMessageReceivedEventArgs* args,
                                std::wstring_view text) {
  if (!drag_drop || id != 0 || text.size() > max_drag_message) return;
  co_string source;
  if (FAILED(args->get_Source(source.put())) || !is_builtin(narrow(source.str())) ||
      !is_builtin(top_url()))
    return;
  auto m = parse_drag_message(narrow(text.substr(drag_message_head.size() + 1)));
  if (!m) return;
  nlohmann::json payload;
  if (m->event == native_events::drag_enter)
    payload = native_events::drag_enter_payload({}, m->at);
  else if (m->event == native_events::drag_over)
    payload = native_events::drag_over_payload(m->at);
  else if (m->event == native_events::drag_drop)
    payload = native_events::drag_drop_payload(posted_file_paths(args), m->at);
  else
    payload = native_events::drag_leave_payload();
  if (engine_host* h = host()) h->on_native_event(site.label, m->event, payload);
}

// Only a document of the built-in origin takes a push (dropped files' paths among them): the
// engine's Source names the page of another origin that has replaced the built-in one as soon as
// it commits, before its ContentLoading reaches the host, and a message posted before a
// navigation is not delivered after it.
void web_state::push(std::string_view message) {
  if (!is_builtin(top_url())) return;
  post(0, targets[0].generation, widen("push\n" + std::string(message)));
}

// Messages of the top-level document; those of frames come through each frame's own handler
// (web_state::add_frame).
result<void> add_bridge_handlers(web_state& state) {
  com::EventRegistrationToken token{};
  return check_added(
      state.webview->add_WebMessageReceived(
          make_handler<com::ICoreWebView2WebMessageReceivedEventHandler>(
              [weak = state.weak_from_this()](com::ICoreWebView2*,
                                              com::ICoreWebView2WebMessageReceivedEventArgs* a) {
                if (auto self = weak.lock()) self->on_message(0, a);
              })
              .get(),
          &token),
      "the message handler");
}

}  // namespace shell::wv2
