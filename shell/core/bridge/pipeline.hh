// The page bridge's call pipeline, one for every back end: a back end hands up the text a
// document posted with the sender the engine names, and a route back to it; the pipeline frames
// it, checks its size and its sender, reads and parses it (a small body at once, a large one on
// the worker), hands the calls of each window to the core in the order they came, writes the
// replies (a large one on the worker) and answers every call exactly once through its route.
//
// A call goes one way, and nothing below the pipeline calls back up into it:
//
//   back end -> pipeline -> protocol.hh (framing and parsing: pure functions of text)
//                        -> posts.hh    (the post form: gives back the calls to make)
//                        -> engine_host (the core: on_call)
//
// Answers go back through each call's call_answer (answer.hh) to its route.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/bridge/answer.hh"
#include "shell/core/bridge/call.hh"
#include "shell/core/bridge/protocol.hh"
#include "shell/core/bridge/threads.hh"

namespace shell {
class engine_host;
}

namespace shell::bridge {

class post_exchange;

class pipeline {
 public:
  pipeline(std::shared_ptr<ui_thread> ui, std::shared_ptr<worker> work);
  ~pipeline();
  pipeline(const pipeline&) = delete;
  pipeline& operator=(const pipeline&) = delete;

  // The core that takes the calls; null until the engine has one. Event loop's thread.
  void set_host(engine_host* host);

  // A message in the one-call form "<call id>\n<body>"; its answer goes back as one text
  // "<call id>\n<reply>". A message without a call id is not a call and is let go unanswered.
  void take_message(const sender& from, std::shared_ptr<const message_text> text,
                    const std::shared_ptr<route>& back);

  // A message in the post form of a bridge half that runs in a private script world (see
  // bridge::parse_posted): it names its frame itself, and its route takes exactly one text. The
  // pipeline reads it and checks its sender; the post form (posts.hh) keeps what it must and
  // gives back the calls it carries, which the pipeline takes as it takes any call.
  void take_post(std::string_view window, std::string text, std::unique_ptr<route> back);

  // One call of `from`, answered through `answer` (a document of the route `back` that has gone
  // by the time the call reaches the core drops it). Event loop's thread.
  void take_call(const std::shared_ptr<const sender>& from, call_body body, call_answer answer,
                 const std::shared_ptr<const route>& back);

  const std::shared_ptr<ui_thread>& ui() const { return ui_; }

 private:
  struct state;
  // Whether `from` may call anything at all; a sender that may not is refused at its first
  // message, or the first piece of a large body, before its text is gathered, converted or parsed.
  bool admits(const sender& from) const;
  // An answer that delivers on the event loop's thread through `deliver`.
  call_answer make_answer(deliver_fn deliver) const { return {ui_, work_, std::move(deliver)}; }
  void parse_on_worker(const std::shared_ptr<const sender>& from, call_body body,
                       call_answer answer, const std::shared_ptr<const route>& back);

  std::shared_ptr<ui_thread> ui_;
  std::shared_ptr<worker> work_;
  std::shared_ptr<state> state_;  // what worker jobs reach, weakly
  std::unique_ptr<post_exchange> posts_;
};

}  // namespace shell::bridge
