// The bridge message as a page sends it, through the whole page-call path: envelope decoding,
// the permission check, the command's own argument decoding and its one reply.
//
// Input: one byte that chooses the calling frame (built-in or remote origin; window "main" or
// another), then the message text, which also goes to the bridge as a private world's post.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/core/bridge/protocol.hh"
#include "tests/fuzz/fuzz_check.hh"
#include "tests/fuzz/page_calls.hh"

namespace {

using shell::json;

// The protocol's own readers and writers on the same text: whatever the message reader accepts
// carries a non-empty command name, and a reply built from it reads back as sent; the private
// world's post reader and the push script take any text.
void check_protocol(std::string_view text) {
  auto msg = shell::bridge::parse_message(text);
  if (!msg) {
    FUZZ_CHECK(msg.error().message.starts_with("invalid message: "), msg.error().message);
  } else {
    FUZZ_CHECK(!msg->cmd.empty(), "accepted a message without a command");
    json back = json::parse(shell::bridge::error_reply(msg->cmd), nullptr, false);
    FUZZ_CHECK(!back.is_discarded() && back["error"] == msg->cmd, "reply does not read back");
  }

  // The private world's post reader either refuses the text or takes it apart into pieces that
  // put it back together.
  if (auto post = shell::bridge::parse_posted(text); !post) {
    FUZZ_CHECK(post.error().message == "invalid message", "post error: " + post.error().message);
  } else {
    using enum shell::bridge::post_kind;
    std::string back = std::string(post->origin) + "\n" + std::string(post->url) + "\n";
    switch (post->kind) {
      case calls:
        back += std::to_string(post->bodies.size());
        for (std::string_view body : post->bodies) back += "\n" + std::string(body);
        break;
      case wait:
        FUZZ_CHECK(!post->token.empty() && post->bodies.empty(), "a wait for nothing");
        back += "wait\n" + std::string(post->token);
        break;
      case piece:
      case last:
        FUZZ_CHECK(post->bodies.size() == 1, "a piece of no text");
        FUZZ_CHECK(post->kind == piece || !post->token.empty(), "the last piece of nothing");
        back += (post->kind == piece ? "piece\n" : "last\n") + std::string(post->token) + "\n" +
                std::string(post->bodies.front());
        break;
    }
    FUZZ_CHECK(back == text, "post read back differently");
  }

  // The push script hands the message over as one JSON string literal, which nothing in the
  // message can end early. (Texts that are not UTF-8 go over with replacement characters.)
  const std::string script = shell::bridge::push_script(text);
  const std::string head = "window." + std::string(shell::bridge::push_function) + "(";
  FUZZ_CHECK(script.starts_with(head) && script.ends_with(")"), script);
  json literal =
      json::parse(script.substr(head.size(), script.size() - head.size() - 1), nullptr, false);
  FUZZ_CHECK(literal.is_string(), "push argument is not one string: " + script);
  bool utf8 = true;
  try {
    (void)json(std::string(text)).dump();
  } catch (const json::type_error&) {
    utf8 = false;
  }
  if (utf8) FUZZ_CHECK(literal == text, "push argument differs from the message: " + script);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool remote = data[0] & 1;
  const std::string_view window = (data[0] & 2) ? "other" : "main";
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  check_protocol(body);

  fuzz::page_calls calls;
  // The same text as a post of the private-world bridge half: one answer text, whatever it holds.
  // (Every command here answers at once, so no call is left waiting.)
  const auto answers = calls.post(window, body);
  FUZZ_CHECK(answers.size() == 1, std::to_string(answers.size()) + " answers to one post");

  const fuzz::reply r =
      calls.send(remote ? fuzz::remote_origin : fuzz::builtin_origin, window, body);

  auto msg = shell::bridge::parse_message(body);
  if (!msg) {
    FUZZ_CHECK(!r.ok && r.value == msg.error().message, "envelope error not answered as such");
    return 0;
  }
  const std::string refusal = "Command " + msg->cmd + " not allowed by ACL";
  if (remote) {
    // Another origin may call nothing at all.
    FUZZ_CHECK(!r.ok && r.value == refusal, "remote call not refused: " + r.value.dump());
  } else if (window != "main") {
    // Only the program's own command is open to built-in pages of other windows.
    FUZZ_CHECK(!r.ok || msg->cmd == "greet", "other window admitted to " + msg->cmd);
  }
  if (r.ok) FUZZ_CHECK(!remote, "remote call succeeded");
  FUZZ_CHECK(r.ok || r.value.is_string(), "error value is not a text: " + r.value.dump());
  return 0;
}
