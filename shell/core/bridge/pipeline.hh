// The page bridge's call pipeline, one for every back end: a back end hands up the text a
// document posted with the sender the engine names, and a route back to it; the pipeline frames
// it, checks its size and its sender, reads and parses it (a small body at once, a large one on
// the worker), hands the calls of each window to the core in the order they came, writes the
// replies (a large one on the worker) and answers every call exactly once through its route.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/bridge/answer.hh"
#include "shell/core/bridge/protocol.hh"
#include "shell/core/bridge/threads.hh"

namespace shell {
class engine_host;
}

namespace shell::bridge {

// Who sent a message, as the engine reports it, never as the page claims.
struct sender {
  std::string window;  // the window's label
  std::string origin;  // "scheme://host[:port]", or "null"
  std::string url;     // the sending document's address
};

// A message's text as the engine holds it. Read on any thread.
class message_text {
 public:
  virtual ~message_text() = default;
  // Its length in code units (bytes of UTF-8, or UTF-16 units); each takes at least one byte of
  // UTF-8, so a text longer than a limit in units is over it in bytes too.
  virtual std::size_t units() const = 0;
  // Units [from, from + count) as UTF-8. May throw (out of memory).
  virtual std::string read(std::size_t from, std::size_t count) const = 0;
  // The whole text, where it is UTF-8 already, to be read in place without a copy.
  virtual std::optional<std::string_view> utf8() const { return std::nullopt; }
};

// A text that is UTF-8 already.
class utf8_text final : public message_text {
 public:
  explicit utf8_text(std::string text) : text_(std::move(text)) {}
  std::size_t units() const override { return text_.size(); }
  std::string read(std::size_t from, std::size_t count) const override {
    return text_.substr(from, count);
  }
  std::optional<std::string_view> utf8() const override { return text_; }

 private:
  std::string text_;
};

// One call's body: a part of a message's text.
struct call_body {
  std::shared_ptr<const message_text> text;
  std::size_t from = 0, count = 0;
};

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
  // bridge::parse_posted): it names its frame itself, and its route takes exactly one text.
  void take_post(std::string_view window, std::string text, std::unique_ptr<route> back);

  // One call of `from`, answered through `answer` (a document of the route `back` that has gone
  // by the time the call reaches the core drops it). Event loop's thread.
  void take_call(const std::shared_ptr<const sender>& from, call_body body, call_answer answer,
                 const std::shared_ptr<const route>& back);

  // Whether `from` may call anything at all; a sender that may not is refused at its first
  // message, before its text is gathered, converted or parsed.
  bool admits(const sender& from) const;
  // The reply that refuses a call of a sender that may call nothing, whose body is `count` units
  // of `text` from `from` (the body of a large call, or its first piece: read only at its start).
  static std::string refusal(const message_text& text, std::size_t from, std::size_t count);
  // The same for a large call of which only the beginning, `head`, is read: the command it names
  // (bridge::peek_command), or "invalid message".
  static std::string refusal_of_head(std::string_view head);
  // How much of a large call's beginning is read to name its command.
  static constexpr std::size_t refusal_head_units = 1024;

  // An answer that delivers on the event loop's thread through `deliver`.
  call_answer make_answer(deliver_fn deliver) const { return {ui_, work_, std::move(deliver)}; }
  const std::shared_ptr<ui_thread>& ui() const { return ui_; }

 private:
  struct state;
  void parse_on_worker(const std::shared_ptr<const sender>& from, call_body body,
                       call_answer answer, const std::shared_ptr<const route>& back);

  std::shared_ptr<ui_thread> ui_;
  std::shared_ptr<worker> work_;
  std::shared_ptr<state> state_;  // what worker jobs reach, weakly
  std::unique_ptr<post_exchange> posts_;
};

}  // namespace shell::bridge
