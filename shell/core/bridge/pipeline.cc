#include "shell/core/bridge/pipeline.hh"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <utility>

#include "shell/core/acl.hh"
#include "shell/core/bridge/posts.hh"
#include "shell/core/engine_host.hh"

namespace shell::bridge {
namespace {

// A call id of the one-call form: 1 to 16 decimal digits.
constexpr std::size_t max_call_id = 16;

std::string internal_error(const std::exception& e) {
  return error_reply(std::string("internal error: ") + e.what());
}

// Reads and parses a body; a failure to read it (out of memory) is an internal error.
result<message> read_and_parse(const call_body& body) {
  try {
    if (auto whole = body.text->utf8()) return parse_message(whole->substr(body.from, body.count));
    return parse_message(body.text->read(body.from, body.count));
  } catch (const std::exception& e) {
    return fail(errc::internal, std::string("internal error: ") + e.what());
  }
}

// How much of a large call's beginning is read to name its command in a refusal.
constexpr std::size_t refusal_head_units = 1024;

// The reply that refuses a large call of which only the beginning, `head`, is read: the command
// it names (bridge::peek_command), or "invalid message".
std::string refusal_of_head(std::string_view head) {
  auto command = peek_command(head);
  return error_reply(command ? acl_refusal(*command) : std::string("invalid message"));
}

// The reply that refuses a call of a sender that may call nothing, whose body is `count` units of
// `text` from `from`. A small body is read to name its command, as a call that reached the
// permission check would be answered; of a large one, only its beginning.
std::string refusal(const message_text& text, std::size_t from, std::size_t count) {
  if (count < large_message_bytes) {
    auto parsed = parse_message(text.read(from, count));
    return error_reply(parsed ? acl_refusal(parsed->cmd) : parsed.error().message);
  }
  return refusal_of_head(text.read(from, std::min(count, refusal_head_units)));
}

// The sender of a post: its window as the back end names it, its frame as the post does.
sender sender_of(std::string_view window, const posted& post) {
  return {std::string(window), std::string(post.origin), std::string(post.url)};
}

}  // namespace

// What worker jobs reach, weakly: once the pipeline has gone, a call back from the worker finds
// nothing and is dropped.
struct pipeline::state {
  engine_host* host = nullptr;
  // Calls of each window handed to the worker and not yet to the core. While a window has any,
  // its later calls queue behind them, so that the core takes them in the order they came.
  std::map<std::string, std::size_t, std::less<>> on_worker;
};

pipeline::pipeline(std::shared_ptr<ui_thread> ui, std::shared_ptr<worker> work)
    : ui_(std::move(ui)),
      work_(std::move(work)),
      state_(std::make_shared<state>()),
      posts_(std::make_unique<post_exchange>(ui_)) {}

pipeline::~pipeline() = default;

void pipeline::set_host(engine_host* host) {
  state_->host = host;
}

bool pipeline::admits(const sender& from) const {
  return state_->host && state_->host->admits(from.window, from.origin, from.url);
}

void pipeline::take_message(const sender& from, std::shared_ptr<const message_text> text,
                            const std::shared_ptr<route>& back) {
  std::string id;
  try {
    const std::size_t units = text->units();
    const std::string head = text->read(0, std::min(units, max_call_id + 1));
    const std::size_t newline = head.find('\n');
    if (newline == 0 || newline == std::string::npos) return;
    id = head.substr(0, newline);
    if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    call_body body{std::move(text), newline + 1, units - newline - 1};
    auto answer =
        make_answer([back, id](const std::string& reply) { back->send(id + "\n" + reply); });
    take_call(std::make_shared<const sender>(from), std::move(body), std::move(answer), back);
  } catch (const std::exception& e) {
    // Nothing was handed on: answered here, when there is an id to answer.
    if (!id.empty()) back->send(id + "\n" + internal_error(e));
  }
}

void pipeline::take_post(std::string_view window, std::string text, std::unique_ptr<route> back) {
  try {
    // The text stays in one place from here on: the post and its calls' bodies point into it.
    const auto whole = std::make_shared<const utf8_text>(std::move(text));
    auto post = parse_posted(*whole->utf8());
    if (!post) return fail_post(*back, post.error().message);
    if (post->origin.size() + post->url.size() > max_message_bytes)
      return fail_post(*back, too_large_error);
    if (post->kind == post_kind::piece && post->token.empty() &&
        !admits(sender_of(window, *post))) {
      const std::string_view head = post->bodies.front().substr(0, refusal_head_units);
      return back->send(answer_every(refusal_of_head(head)));
    }
    post_calls calls = posts_->take(*post, whole, std::move(back));
    if (calls.calls.empty()) return;
    const auto from = std::make_shared<const sender>(sender_of(window, *post));
    for (post_call& call : calls.calls)
      take_call(from, std::move(call.body), make_answer(std::move(call.deliver)), nullptr);
    calls.handed_on();
  } catch (const std::exception& e) {
    // Thrown while the route is still here; once the post form has it, it answers for the post.
    if (back) fail_post(*back, std::string("internal error: ") + e.what());
  }
}

void pipeline::take_call(const std::shared_ptr<const sender>& from, call_body body,
                         call_answer answer, const std::shared_ptr<const route>& back) {
  try {
    if (body.count > max_message_bytes) return answer.send(error_reply(too_large_error));
    if (!admits(*from)) return answer.send(refusal(*body.text, body.from, body.count));
    auto queued = state_->on_worker.find(from->window);
    if (queued == state_->on_worker.end() && body.count < large_message_bytes) {
      auto parsed = read_and_parse(body);
      return state_->host->on_call(from->window, from->origin, from->url, std::move(parsed),
                                   std::move(answer).sink());
    }
    parse_on_worker(from, std::move(body), std::move(answer), back);
  } catch (const std::exception& e) {
    // An answer already handed on answers for itself; this one, when it is still here.
    answer.send(internal_error(e));
  }
}

void pipeline::parse_on_worker(const std::shared_ptr<const sender>& from, call_body body,
                               call_answer answer, const std::shared_ptr<const route>& back) {
  auto held = std::make_shared<call_answer>(std::move(answer));
  ++state_->on_worker[from->window];
  std::function<void()> job = [weak = std::weak_ptr<state>(state_), ui = ui_, from,
                               body = std::move(body), held, back]() mutable {
    auto parsed = std::make_shared<result<message>>(read_and_parse(body));
    body.text.reset();  // the text goes here, off the event loop, once it is parsed
    ui->post([weak, from, parsed, held, back] {
      auto self = weak.lock();
      if (!self) return;  // the engine has gone, and the call with it
      if (auto queued = self->on_worker.find(from->window);
          queued != self->on_worker.end() && --queued->second == 0)
        self->on_worker.erase(queued);
      if (back && !back->alive()) return;  // its document has gone: dropped
      if (!self->host) return held->send(error_reply("invalid message"));
      self->host->on_call(from->window, from->origin, from->url, std::move(*parsed),
                          std::move(*held).sink());
    });
  };
  // Without a worker thread the text is read here, and the call still waits its turn.
  if (!work_->post(job)) job();
}

}  // namespace shell::bridge
