// The page bridge's wire protocol, written once for every back end: the names the page scripts
// and the engines share, the message and reply documents, and the push delivery.
//
// The string constants below are also substituted into the page scripts at build time: a script
// names one as @name@ (cmake/embed_text_run.cmake reads them from this file), so keep each on one
// line in the form `inline constexpr std::string_view name = "value";`.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.hh"
#include "shell/core/invoke.hh"

namespace shell::bridge {

using json = nlohmann::json;

// Native message handler that receives the page's calls.
inline constexpr std::string_view ipc_handler = "__movra_ipc";
// Function of the bridge's private half that the native side calls to push a message to a frame.
inline constexpr std::string_view push_function = "__movra_push";
// DOM events between the page API and the bridge's private half.
inline constexpr std::string_view invoke_event = "__movra_invoke";
inline constexpr std::string_view reply_event = "__movra_reply";
inline constexpr std::string_view push_event = "__movra_push";

// Message limits: larger or deeper bodies are answered with an error, unparsed.
inline constexpr std::size_t max_message_bytes = 64u << 20;
inline constexpr std::size_t max_message_depth = 128;
// Bodies and replies of this many bytes of UTF-8 and more are read and written on the bridge's
// worker thread (threads.hh), so that one call never holds up the event loop for long.
inline constexpr std::size_t large_message_bytes = 256 * 1024;
// The size limit for the page scripts, which refuse a larger call before it is posted, and the
// error a call over it gets, the same on both sides.
inline constexpr std::string_view max_message_bytes_text = "67108864";
inline constexpr std::string_view too_large_error = "invalid message: larger than 64 MiB";

// The parsed form of one call: {"cmd": "...", "args": <json>} or {"cmd": "...", "bytes": [..]}.
struct message {
  std::string cmd;
  invoke_body args;
};
// Never throws: a failure to read the text (out of memory) is an "internal error: ..." result
// (errc::internal).
result<message> parse_message(std::string_view text);
// The command a call's text names in the page API's form ({"cmd":"<name>", ...}), read from its
// beginning alone; nothing when the beginning is not in that form or holds no whole name.
std::optional<std::string> peek_command(std::string_view head);

// The reply document sent back to the page: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string reply(bool ok, const json& value);
inline std::string error_reply(std::string_view text) {
  return reply(false, json(std::string(text)));
}

// Whether `value` written out takes more than `bytes` bytes, as far as a walk that counts at least
// its strings and keys tells; the walk stops as soon as they pass `bytes`, so a large value costs
// little to tell.
bool larger_than(const json& value, std::size_t bytes);

// A script that calls the push function with `message` (a JSON text) as its one string argument.
std::string push_script(std::string_view message);

// What a bridge half running in a private script world posts: the calling frame, then the calls
// its page made in one turn, a wait for the answers of an earlier post still to come, or a piece
// of one large call's body. As text:
//   origin "\n" address "\n" N "\n" body_1 "\n" ... body_N
//   origin "\n" address "\n" "wait" "\n" token
//   origin "\n" address "\n" "piece" "\n" token "\n" text   (token: empty for the first piece)
//   origin "\n" address "\n" "last" "\n" token "\n" text    (the call: the pieces, then text)
// Each body but the last ends at a line break; the last runs to the end, so it alone may hold
// line breaks, as may a piece. (An origin holds none, and a parsed address keeps none.) The views
// point into `text`.
enum class post_kind { calls, wait, piece, last };
struct posted {
  post_kind kind = post_kind::calls;
  std::string_view origin;
  std::string_view url;
  std::vector<std::string_view> bodies;  // one per call; for a piece or the last, its text
  std::string_view token;                // of a wait, a piece or the last
};
result<posted> parse_posted(std::string_view text);

// The answer to a post or a wait, one text: a first line, then a line per answer or piece of an
// answer, in the order they were answered. The first line is empty when every call of the post
// has now been answered, the token to wait with for the rest, or "*" when the one line after it
// answers every call not answered yet. An answer line is "<index> <reply>"; a long reply comes as
// lines "<index>+ <piece>", one per answer text, and its last piece as an answer line. A piece of
// a body is answered with a text of one line: the token for the next piece (or the last), or "*"
// and the reply document for the call.
inline constexpr std::string_view answer_all = "*";
std::string answer_line(std::size_t index, std::string_view reply, bool last = true);
// The answer text that answers every call of a post (or the call of a piece) with `reply`.
inline std::string answer_every(std::string_view reply) {
  return std::string(answer_all) + "\n" + std::string(reply);
}

}  // namespace shell::bridge
