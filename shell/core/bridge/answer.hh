// A call's way back to the document that made it: the back end's route, and the one answer each
// call gets through it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "shell/core/bridge/threads.hh"
#include "shell/core/invoke.hh"

namespace shell::bridge {

// Where the texts of one message's answers go: the back end's transport. Used on the event loop's
// thread only.
class route {
 public:
  virtual ~route() = default;
  // Sends one text to the document that sent the message.
  virtual void send(std::string text) = 0;
  // False once that document has gone (replaced by another, or its frame removed): its calls are
  // dropped on purpose and their answers go nowhere.
  virtual bool alive() const { return true; }
};

// Delivers the reply document of one call on the event loop's thread, where it goes to its route.
using deliver_fn = std::function<void(std::string reply)>;

// The one answer of one call. Move-only; callable from any thread. A large value is written out on
// the worker, the text always goes back on the event loop's thread. An answer dropped unanswered
// answers "internal error: the call ended without an answer" (`unanswered_reply`, a fixed text),
// so a call is never left pending.
class call_answer {
 public:
  call_answer(std::shared_ptr<ui_thread> ui, std::shared_ptr<worker> work, deliver_fn deliver);
  call_answer(call_answer&&) noexcept = default;
  call_answer& operator=(call_answer&&) noexcept;
  call_answer(const call_answer&) = delete;
  call_answer& operator=(const call_answer&) = delete;
  ~call_answer();

  // Answers with a reply document made of `value`; from any thread, once. Never throws.
  void write(bool ok, json value) noexcept;
  // Answers with a ready reply document; from any thread, once. Never throws.
  void send(std::string reply) noexcept;
  // The answer as the core's reply sink (a copyable function), for the host.
  reply_sink sink() &&;

  explicit operator bool() const { return static_cast<bool>(deliver_); }

 private:
  // Answers with `unanswered_reply`; never throws, so a destructor may call it.
  void drop() noexcept;

  std::shared_ptr<ui_thread> ui_;
  std::shared_ptr<worker> work_;
  deliver_fn deliver_;
};

// The text a dropped answer gives its call.
inline constexpr std::string_view unanswered_error =
    "internal error: the call ended without an answer";
// The whole reply document a dropped answer sends: error_reply(unanswered_error), written out.
inline constexpr std::string_view unanswered_reply =
    R"({"error":"internal error: the call ended without an answer","ok":false})";

}  // namespace shell::bridge
