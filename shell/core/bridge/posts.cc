#include "shell/core/bridge/posts.hh"

#include <deque>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

namespace shell::bridge {

void fail_post(route& back, std::string_view error) {
  back.send(answer_every(error_reply(error)));
}

// Posts whose calls are not all answered, by the token the page waits with, and large bodies on
// their way in, by the token of their next piece. Timers and late answers hold it weakly.
struct post_exchange::tables {
  struct gathering {
    std::string origin, text;
    unsigned pieces = 0;
  };
  std::shared_ptr<ui_thread> ui;
  unsigned long long last_token = 0;
  std::unordered_map<std::string, std::shared_ptr<post_answers>> waiting;
  std::unordered_map<std::string, gathering> gatherings;

  std::string new_token() { return std::to_string(++last_token); }
};

// The answers of one post's calls on their way back. Calls answered while the post is read, and
// while the page's route is held, go back together; what comes later waits for the page's next
// wait message.
class post_answers : public std::enable_shared_from_this<post_answers> {
 public:
  post_answers(std::unique_ptr<route> back, std::size_t calls, std::string origin,
               std::weak_ptr<post_exchange::tables> tables)
      : route_(std::move(back)),
        answered_(calls, false),
        unanswered_(calls),
        origin_(std::move(origin)),
        tables_(std::move(tables)) {}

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
  bool wait(std::unique_ptr<route>& back, std::string_view origin) {
    if (route_ || origin != origin_) return false;
    route_ = std::move(back);
    send();
    return true;
  }

 private:
  struct ready_answer {
    std::size_t index;
    std::string text;
    std::size_t sent;  // bytes of it already sent
  };

  // The ready answers' lines, at most answer_piece_bytes of answer text; a piece ends before a
  // character, never inside one.
  std::string take_lines() {
    std::string lines;
    for (std::size_t room = answer_piece_bytes; !ready_.empty() && room > 0;) {
      ready_answer& a = ready_.front();
      const std::string_view rest = std::string_view(a.text).substr(a.sent);
      if (rest.size() <= room) {
        lines += '\n';
        lines += answer_line(a.index, rest);
        room -= rest.size();
        ready_.pop_front();
        continue;
      }
      std::size_t n = room;
      while (n > 0 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) --n;
      if (n > 0) {
        lines += '\n';
        lines += answer_line(a.index, rest.substr(0, n), /*last=*/false);
        a.sent += n;
      }
      break;
    }
    return lines;
  }

  void send() {
    auto tables = tables_.lock();
    if (reading_ || !route_ || ready_.empty() || !tables) return;
    auto self = shared_from_this();  // leaving the table below may release the last other owner
    const std::string lines = take_lines();
    std::string text;
    if (unanswered_ > 0 || !ready_.empty()) {
      if (token_.empty()) {
        token_ = tables->new_token();
        tables->waiting.emplace(token_, self);
      }
      text = token_;
      tables->ui->after(post_gone_after, [post = weak_from_this(), sent = ++sent_] {
        auto p = post.lock();
        auto t = p ? p->tables_.lock() : nullptr;
        if (t && !p->route_ && p->sent_ == sent) t->waiting.erase(p->token_);
      });
    } else if (!token_.empty()) {
      tables->waiting.erase(token_);
    }
    text += lines;
    std::exchange(route_, nullptr)->send(std::move(text));
  }

  std::unique_ptr<route> route_;
  std::vector<bool> answered_;
  std::size_t unanswered_;
  std::string origin_, token_;
  std::deque<ready_answer> ready_;
  bool reading_ = true;
  unsigned sent_ = 0;
  std::weak_ptr<post_exchange::tables> tables_;
};

namespace {

// Made on the event loop's thread, and let go there too, wherever its last answer came from: its
// route belongs to the engine.
std::shared_ptr<post_answers> make_post_answers(std::unique_ptr<route> back, std::size_t calls,
                                                std::string origin,
                                                const std::shared_ptr<post_exchange::tables>& t) {
  // The deleter holds the loop weakly: it lives in the control block, which the timers' weak
  // handles keep, and the loop keeps the timers.
  std::weak_ptr<ui_thread> loop = t->ui;
  return {new post_answers(std::move(back), calls, std::move(origin), t), [loop](post_answers* p) {
            auto ui = loop.lock();
            if (!ui || ui->current()) return delete p;
            try {
              ui->post([p] { delete p; });
            } catch (...) {
              delete p;
            }
          }};
}

}  // namespace

void post_calls::handed_on() const {
  if (answers_) answers_->read();
}

post_exchange::post_exchange(std::shared_ptr<ui_thread> ui) : tables_(std::make_shared<tables>()) {
  tables_->ui = std::move(ui);
}

post_exchange::~post_exchange() = default;

post_calls post_exchange::take(const posted& post, const std::shared_ptr<const utf8_text>& text,
                               std::unique_ptr<route> back) {
  try {
    switch (post.kind) {
      case post_kind::wait: {
        auto waiting = tables_->waiting.find(std::string(post.token));
        if (waiting == tables_->waiting.end() || !waiting->second->wait(back, post.origin))
          fail_post(*back, "invalid message");
        return {};
      }
      case post_kind::piece:
        take_piece(post, std::move(back));
        return {};
      case post_kind::last:
        return take_last(post, std::move(back));
      case post_kind::calls:
        return take_calls(post, text, std::move(back));
    }
  } catch (const std::exception& e) {
    // Thrown before the post's calls were handed on (those handed on answer for themselves).
    if (back) fail_post(*back, std::string("internal error: ") + e.what());
  }
  return {};
}

void post_exchange::take_piece(const posted& post, std::unique_ptr<route> back) {
  std::string token(post.token);
  auto g = tables_->gatherings.find(token);
  if (token.empty()) {
    // A first piece: the pipeline has admitted its sender.
    if (tables_->gatherings.size() >= max_gatherings)
      return fail_post(*back, "invalid message: too many large messages at once");
    token = tables_->new_token();
    g = tables_->gatherings.emplace(token, tables::gathering{std::string(post.origin), {}, 0})
            .first;
  } else if (g == tables_->gatherings.end() || g->second.origin != post.origin) {
    return fail_post(*back, "invalid message");
  }
  const std::string_view piece = post.bodies.front();
  if (g->second.text.size() + piece.size() > max_message_bytes) {
    tables_->gatherings.erase(g);
    return fail_post(*back, too_large_error);
  }
  g->second.text += piece;
  tables_->ui->after(post_gone_after,
                     [weak = std::weak_ptr<tables>(tables_), token, pieces = ++g->second.pieces] {
                       auto t = weak.lock();
                       if (!t) return;
                       auto it = t->gatherings.find(token);
                       if (it != t->gatherings.end() && it->second.pieces == pieces)
                         t->gatherings.erase(it);
                     });
  back->send(token);
}

post_calls post_exchange::take_last(const posted& post, std::unique_ptr<route> back) {
  auto g = tables_->gatherings.find(std::string(post.token));
  if (g == tables_->gatherings.end() || g->second.origin != post.origin) {
    fail_post(*back, "invalid message");
    return {};
  }
  std::string body = std::move(g->second.text);
  tables_->gatherings.erase(g);
  body.append(post.bodies.front());
  const std::size_t size = body.size();
  post_calls last;
  last.answers_ = make_post_answers(std::move(back), 1, std::string(post.origin), tables_);
  last.calls.push_back(
      {call_body{std::make_shared<utf8_text>(std::move(body)), 0, size},
       [answers = last.answers_](std::string reply) { answers->answer(0, std::move(reply)); }});
  return last;
}

post_calls post_exchange::take_calls(const posted& post,
                                     const std::shared_ptr<const utf8_text>& text,
                                     std::unique_ptr<route> back) {
  const std::size_t count = post.bodies.size();
  post_calls calls;
  calls.answers_ = make_post_answers(std::move(back), count, std::string(post.origin), tables_);
  calls.calls.reserve(count);
  // Where each body lies in the text: `post` points into it.
  const char* base = text->utf8()->data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view body = post.bodies[i];
    calls.calls.push_back(
        {call_body{text, static_cast<std::size_t>(body.data() - base), body.size()},
         [answers = calls.answers_, i](std::string reply) {
           answers->answer(i, std::move(reply));
         }});
  }
  return calls;
}

}  // namespace shell::bridge
