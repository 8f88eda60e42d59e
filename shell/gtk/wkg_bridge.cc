// The content manager of a window: the page scripts, the bridge's private half in its own script
// world, the message handler that hands calls to the core, and pushes to the pages.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

// The length of a string value in UTF-16 units, read from the engine's value without converting
// it; -1 when `value` is not a string. Each unit takes at least one byte of UTF-8.
double string_units(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return -1;
  auto length = ref<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
  const double units =
      length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : -1;
  return units >= 0 ? units : -1;
}

// One call as the private half posts it, one text: origin "\n" address "\n" body. (An origin
// holds no line break, and a parsed address keeps none.) The body has the bridge's size limit,
// the frame's address and origin together the same again; a call over either is refused with the
// limit's error, and one whose whole text is over both is refused before it is converted.
struct incoming {
  std::string origin, url;
  gstring text;  // holds the body
  std::string_view body;
};

result<incoming> read_envelope(JSCValue* value) {
  auto invalid = [] { return fail(errc::invalid_argument, "invalid message"); };
  auto too_large = [] {
    return fail(errc::invalid_argument, std::string(bridge::too_large_error));
  };
  const double units = string_units(value);
  if (units < 0) return invalid();
  if (units > 2 * static_cast<double>(bridge::max_message_bytes) + 2) return too_large();
  incoming call;
  call.text.reset(jsc_value_to_string(value));
  if (!call.text) return invalid();
  std::string_view text = call.text.get();
  const auto origin_end = text.find('\n');
  const auto url_end = origin_end == text.npos ? text.npos : text.find('\n', origin_end + 1);
  if (url_end == text.npos) return invalid();
  call.origin = text.substr(0, origin_end);
  call.url = text.substr(origin_end + 1, url_end - origin_end - 1);
  call.body = text.substr(url_end + 1);
  if (call.body.size() > bridge::max_message_bytes ||
      call.origin.size() + call.url.size() > bridge::max_message_bytes)
    return too_large();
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

// The reply function for one call: callable from any thread, once.
std::function<void(std::string)> reply_function(WebKitScriptMessageReply* reply) {
  std::shared_ptr<pending_reply> pending(new pending_reply(reply),
                                         [](pending_reply* p) { on_ui_thread([p] { delete p; }); });
  return [pending](std::string text) {
    on_ui_thread([pending, text = std::move(text)] { pending->send(text); });
  };
}

// Bodies and replies of this size and more are read and written on the bridge's worker thread,
// so that one call never holds up the event loop for long.
constexpr std::size_t large_bytes = 256 * 1024;

// One thread for the bridge's work away from the event loop: parsing large messages and writing
// out large replies, one job at a time, in order. It lives as long as the process.
class bridge_worker {
 public:
  static bridge_worker& get() {
    static auto* worker = new bridge_worker;
    return *worker;
  }

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
        // A job answers its call itself; one that throws leaves the answer to its reply's end.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
};

// The core's reply for one call: a small one is written at once, a large one on the worker.
reply_sink value_reply(std::function<void(std::string)> respond) {
  return [respond = std::move(respond)](bool ok, json value) {
    if (!bridge::larger_than(value, large_bytes)) return respond(bridge::reply(ok, value));
    auto held = std::make_shared<json>(std::move(value));
    bridge_worker::get().post([respond, ok, held] { respond(bridge::reply(ok, *held)); });
  };
}

// Calls handed to the worker and not yet to the core. While there are any, later calls queue
// behind them, so that the core takes every call in the order the pages made them. Touched on
// the event loop's thread only.
std::size_t calls_on_worker = 0;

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
    if (call->body.size() < large_bytes && calls_on_worker == 0) {
      self.host()->on_call(w.label(), call->origin, call->url, bridge::parse_message(call->body),
                           value_reply(std::move(respond)));
      return TRUE;
    }
    // Parsed on the worker, then handed to the core back on the event loop.
    ++calls_on_worker;
    auto job = std::make_shared<incoming>(std::move(*call));
    bridge_worker::get().post([&self, label = w.label(), job, respond]() mutable {
      auto parsed = std::make_shared<result<bridge::message>>(bridge::parse_message(job->body));
      // The body's text goes here, on the worker, before the call is handed on.
      auto frame = std::make_shared<std::pair<std::string, std::string>>(std::move(job->origin),
                                                                         std::move(job->url));
      job.reset();
      on_ui_thread([&self, label, frame, parsed, respond]() mutable {
        --calls_on_worker;
        if (!self.host()) return respond(bridge::error_reply("invalid message"));
        self.host()->on_call(label, frame->first, frame->second, std::move(*parsed),
                             value_reply(std::move(respond)));
      });
    });
  } catch (...) {
    // Once handed to the core, the call is the core's to answer.
    if (respond) respond(bridge::error_reply("internal error"));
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
