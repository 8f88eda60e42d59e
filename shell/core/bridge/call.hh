// A page call as it comes in from a back end, before it is read: who sent it, and its body as a
// part of the message's text as the engine holds it. The pipeline (pipeline.hh) takes calls in
// this form; the post form (posts.hh) gives its calls back to the pipeline in it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

}  // namespace shell::bridge
