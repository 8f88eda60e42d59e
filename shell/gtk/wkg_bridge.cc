// The content manager of a window: the page scripts, the bridge's private half in its own script
// world, the message handler that hands calls to the core, and pushes to the pages.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/core/bridge/protocol.hh"
#include "shell/core/bridge/worker.hh"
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

// The thread of the event loop, where the engine's objects belong.
std::thread::id ui_thread = std::this_thread::get_id();

// A main-loop callback that runs a job held on the heap (its data) once. Nothing escapes into the
// loop: a job that throws is left at that (a reply that fails to go out leaves its call to
// WebKit's default answer).
gboolean run_job(gpointer job) {
  try {
    (*static_cast<std::function<void()>*>(job))();
  } catch (...) {
    // Left at that.
  }
  return G_SOURCE_REMOVE;
}
void delete_job(gpointer job) {
  delete static_cast<std::function<void()>*>(job);
}

// Runs `job` on the event loop's thread: at once when called there, else from the main loop.
void on_ui_thread(std::function<void()> job) {
  if (std::this_thread::get_id() == ui_thread) return job();
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_job,
                             new std::function<void()>(std::move(job)), delete_job);
}

// One posted message's reply: it holds WebKit's reply object until the answer is sent; on the
// event loop's thread only, where the engine's completion handler belongs. Released unanswered,
// WebKit settles the message with `undefined`.
//
// The answer travels as the reply's error message, a plain UTF-8 text, never as a JavaScript
// value: WebKit reads a reply value with its own deserialisation context (a JavaScriptCore
// virtual machine of its own, which it replaces after some idle time), so a value of any other
// context would be read outside the lock of the machine that owns it, racing that machine's
// collector and corrupting the heap. The private half (js/bridge_world.js) reads the text.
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

// Answers every call of a message with one reply document.
void answer_all(WebKitScriptMessageReply* reply, std::string_view error) {
  pending_reply(reply).send(std::string(bridge::answer_all) + "\n" + bridge::error_reply(error));
}

// Tokens for the page to name what it waits for or adds to. Touched on the event loop's thread
// only, as everything below that holds WebKit's objects.
unsigned long long last_token = 0;
std::string new_token() {
  return std::to_string(++last_token);
}

// The most answer text one reply carries, so that no reply keeps the event loop busy for long: a
// longer answer goes back in pieces, one per wait of the page.
constexpr std::size_t piece_bytes = 4u << 20;
// A post whose page sends no wait for this long, or a large body whose next piece does not come
// for this long, has gone with its frame. (A page stays frozen while it shows an alert, so this is
// minutes, not seconds.)
constexpr guint gone_after_s = 300;

// Runs `check` once, `gone_after_s` from now, on the event loop's thread.
void check_later(std::function<void()> check) {
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, gone_after_s, run_job,
                             new std::function<void()>(std::move(check)), delete_job);
}

class post_answers;
// Posts whose calls are not all answered and whose page has been sent what was ready, by the
// token the page waits with. (Never destroyed: what it holds belongs to the engine, which may be
// gone when the process ends.)
auto& waiting_posts = *new std::unordered_map<std::string, std::shared_ptr<post_answers>>;

// The answers of one post's calls on their way back. Calls answered while the post is read, and
// while the page's reply is held, go back together; what comes later waits for the page's next
// wait message.
class post_answers : public std::enable_shared_from_this<post_answers> {
 public:
  post_answers(WebKitScriptMessageReply* reply, std::size_t calls, std::string origin)
      : reply_(std::make_unique<pending_reply>(reply)),
        answered_(calls, false),
        unanswered_(calls),
        origin_(std::move(origin)) {}

  void answer(std::size_t index, std::string reply) {
    if (index >= answered_.size() || answered_[index]) return;
    answered_[index] = true;
    --unanswered_;
    ready_.push_back({index, std::move(reply), 0});
    send();
  }

  // The post has been read and each of its calls handed on.
  void read() {
    reading_ = false;
    send();
  }

  // The page's wait for the rest; false when it is not this post's page or one is held already.
  bool wait(WebKitScriptMessageReply* reply, std::string_view origin) {
    if (reply_ || origin != origin_) return false;
    reply_ = std::make_unique<pending_reply>(reply);
    send();
    return true;
  }

 private:
  struct ready_answer {
    std::size_t index;
    std::string text;
    std::size_t sent;  // bytes of it already sent
  };

  void send() {
    if (reading_ || !reply_ || ready_.empty()) return;
    auto self = shared_from_this();  // leaving the table below may release the last other owner
    std::string lines;
    for (std::size_t room = piece_bytes; !ready_.empty() && room > 0;) {
      ready_answer& a = ready_.front();
      const std::string_view rest = std::string_view(a.text).substr(a.sent);
      if (rest.size() <= room) {
        lines += '\n';
        lines += bridge::answer_line(a.index, rest);
        room -= rest.size();
        ready_.pop_front();
        continue;
      }
      // A piece ends before a character, never inside one.
      std::size_t n = room;
      while (n > 0 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) --n;
      if (n > 0) {
        lines += '\n';
        lines += bridge::answer_line(a.index, rest.substr(0, n), /*last=*/false);
        a.sent += n;
      }
      break;
    }
    std::string text;
    if (unanswered_ > 0 || !ready_.empty()) {
      if (token_.empty()) {
        token_ = new_token();
        waiting_posts.emplace(token_, self);
      }
      text = token_;
      check_later([post = weak_from_this(), sent = ++sent_] {
        if (auto p = post.lock(); p && !p->reply_ && p->sent_ == sent)
          waiting_posts.erase(p->token_);
      });
    } else if (!token_.empty()) {
      waiting_posts.erase(token_);
    }
    text += lines;
    std::exchange(reply_, nullptr)->send(text);
  }

  std::unique_ptr<pending_reply> reply_;
  std::vector<bool> answered_;
  std::size_t unanswered_;
  std::string origin_, token_;
  std::deque<ready_answer> ready_;
  bool reading_ = true;
  unsigned sent_ = 0;
};

// A large call's body on its way in, piece by piece, by the token of its next piece.
struct gathering {
  std::string origin, text;
  unsigned pieces = 0;
};
// (Never destroyed, as waiting_posts.)
auto& gatherings = *new std::unordered_map<std::string, gathering>;
// Large bodies on their way in at once, from all frames; the private half sends one at a time.
constexpr std::size_t max_gatherings = 16;

// Made on the event loop's thread, and let go there too, wherever its last answer came from.
std::shared_ptr<post_answers> make_post_answers(WebKitScriptMessageReply* reply, std::size_t calls,
                                                std::string origin) {
  return {new post_answers(reply, calls, std::move(origin)),
          [](post_answers* p) { on_ui_thread([p] { delete p; }); }};
}

// The reply function for call `index` of a post: callable from any thread, once.
std::function<void(std::string)> reply_function(std::shared_ptr<post_answers> post,
                                                std::size_t index) {
  return [post = std::move(post), index](std::string text) {
    on_ui_thread(
        [post, index, text = std::move(text)]() mutable { post->answer(index, std::move(text)); });
  };
}

// The core's reply for one call: a small one is written at once, a large one on the worker.
reply_sink value_reply(std::function<void(std::string)> respond) {
  return [respond = std::move(respond)](bool ok, json value) {
    if (!bridge::larger_than(value, bridge::large_message_bytes))
      return respond(bridge::reply(ok, value));
    auto held = std::make_shared<json>(std::move(value));
    run_on_worker([respond, ok, held] { respond(bridge::reply(ok, *held)); });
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
  std::shared_ptr<post_answers> answers;
  std::size_t calls = 0, handed = 0;  // calls of the post, and those handed on so far
  try {
    // The text comes from our own private-world script; anything else is refused.
    auto text = read_posted(value);
    if (!text || !self.host()) {
      answer_all(reply, text ? "invalid message" : text.error().message);
      return TRUE;
    }
    auto post = bridge::parse_posted(text->get());
    if (!post) {
      answer_all(reply, post.error().message);
      return TRUE;
    }
    if (post->origin.size() + post->url.size() > bridge::max_message_bytes) {
      answer_all(reply, bridge::too_large_error);
      return TRUE;
    }
    std::shared_ptr<const void> owner;  // holds the text the bodies point into
    std::vector<std::string_view> bodies;
    switch (post->kind) {
      case bridge::post_kind::wait: {
        auto waiting = waiting_posts.find(std::string(post->token));
        if (waiting == waiting_posts.end() || !waiting->second->wait(reply, post->origin))
          answer_all(reply, "invalid message");
        return TRUE;
      }
      case bridge::post_kind::piece: {
        std::string token(post->token);
        auto g = gatherings.find(token);
        if (token.empty()) {
          if (gatherings.size() >= max_gatherings) {
            answer_all(reply, "invalid message: too many large messages at once");
            return TRUE;
          }
          token = new_token();
          g = gatherings.emplace(token, gathering{std::string(post->origin), {}, 0}).first;
        } else if (g == gatherings.end() || g->second.origin != post->origin) {
          answer_all(reply, "invalid message");
          return TRUE;
        }
        const std::string_view piece = post->bodies.front();
        if (g->second.text.size() + piece.size() > bridge::max_message_bytes) {
          gatherings.erase(g);
          answer_all(reply, bridge::too_large_error);
          return TRUE;
        }
        g->second.text += piece;
        check_later([token, pieces = ++g->second.pieces] {
          auto it = gatherings.find(token);
          if (it != gatherings.end() && it->second.pieces == pieces) gatherings.erase(it);
        });
        pending_reply(reply).send(token);
        return TRUE;
      }
      case bridge::post_kind::last: {
        auto g = gatherings.find(std::string(post->token));
        if (g == gatherings.end() || g->second.origin != post->origin) {
          answer_all(reply, "invalid message");
          return TRUE;
        }
        auto body = std::make_shared<std::string>(std::move(g->second.text));
        gatherings.erase(g);
        body->append(post->bodies.front());
        bodies.push_back(*body);
        owner = std::move(body);
        break;
      }
      case bridge::post_kind::calls:
        bodies = std::move(post->bodies);
        owner = std::make_shared<gstring>(std::move(*text));
        break;
    }
    calls = bodies.size();
    answers = make_post_answers(reply, calls, std::string(post->origin));
    const auto frame =
        std::make_shared<const std::pair<std::string, std::string>>(post->origin, post->url);
    for (std::string_view body : bodies) {
      auto respond = reply_function(answers, handed++);
      if (body.size() > bridge::max_message_bytes) {
        respond(bridge::error_reply(bridge::too_large_error));
      } else if (body.size() < bridge::large_message_bytes && calls_on_worker == 0) {
        self.host()->on_call(w.label(), frame->first, frame->second, bridge::parse_message(body),
                             value_reply(std::move(respond)));
      } else {
        // Parsed on the worker, then handed to the core back on the event loop.
        ++calls_on_worker;
        run_on_worker([&self, label = w.label(), frame, owner, body, respond]() mutable {
          auto parsed = std::make_shared<result<bridge::message>>(bridge::parse_message(body));
          // The text goes here, on the worker, once its last call is parsed.
          owner.reset();
          on_ui_thread([&self, label, frame = frame, parsed, respond]() mutable {
            --calls_on_worker;
            if (!self.host()) return respond(bridge::error_reply("invalid message"));
            self.host()->on_call(label, frame->first, frame->second, std::move(*parsed),
                                 value_reply(std::move(respond)));
          });
        });
      }
    }
  } catch (...) {
    if (!answers) {
      answer_all(reply, "internal error");
      return TRUE;
    }
    // The call under way when this was thrown, and those after it, are answered here; a call
    // that has been answered already keeps its answer.
    for (std::size_t i = handed > 0 ? handed - 1 : 0; i < calls; ++i)
      answers->answer(i, bridge::error_reply("internal error"));
  }
  if (answers) answers->read();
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
