/*
 * Reads the texts a page sends over the bridge and writes the texts sent back. A post is first
 * split by parse_posted into views of its frame, kind and bodies; parse_message turns a body into
 * a command with JSON or byte arguments, checking size and nesting before it builds a document.
 * peek_command gets the command from the start of a text without parsing the rest. In the other
 * direction, reply, answer_line and push_script build their texts around JSON written by dump or
 * handed in. The functions share no state, and malformed input comes back as an error result or as
 * nothing.
 */
#include "shell/core/bridge/protocol.hh"

#include <charconv>
#include <optional>
#include <vector>

namespace shell::bridge {
namespace {

// Deepest nesting of arrays and objects in a JSON text, strings skipped. Stops counting once
// past `limit`.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  // For `[{"a":"]"}]` the result is 2, because the bracket inside the string is skipped. Past the
  // limit it returns limit + 1, so the caller only has to compare.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest && (deepest = depth) > limit) return deepest;
        break;
      case ']':
      case '}':
        // A stray closing bracket at depth 0 is ignored, since the unsigned count would wrap; the
        // parser rejects such text later.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

constexpr std::size_t parse_decimal(std::string_view digits) {
  std::size_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<std::size_t>(c - '0');
  return n;
}
// Ties the digits given to the page scripts to the number used here, 64 * 2^20 = 67108864, so
// changing one alone stops the build.
static_assert(parse_decimal(max_message_bytes_text) == max_message_bytes);
static_assert(max_message_bytes == 64u << 20 && too_large_error.ends_with(" 64 MiB"));

// Compact output. Invalid UTF-8 in a string is written as the replacement character, where the
// library's default handler would throw.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

result<message> read_message(std::string_view text) {
  if (text.size() > max_message_bytes)
    return fail(errc::invalid_argument, std::string(too_large_error));
  // Measured on the raw text, so a body that is too deep is refused before any tree is built for
  // it.
  if (nesting_depth(text, max_message_depth) > max_message_depth)
    return fail(errc::invalid_argument, "invalid message: nested deeper than " +
                                            std::to_string(max_message_depth) + " levels");
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail(errc::invalid_argument, "invalid message: not JSON");
  if (!doc.is_object()) return fail(errc::invalid_argument, "invalid message: not an object");
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return fail(errc::invalid_argument, "invalid message: \"cmd\" must be a non-empty string");
  message msg{cmd->get<std::string>(), json::object()};
  // "bytes" wins when both members are present, and "args" is then not looked at. With neither,
  // the arguments stay an empty object.
  if (auto bytes = doc.find("bytes"); bytes != doc.end()) {
    if (!bytes->is_array())
      return fail(errc::invalid_argument, "invalid message: \"bytes\" must be an array");
    std::vector<std::uint8_t> raw;
    raw.reserve(bytes->size());
    for (const json& b : *bytes) {
      // The parser stores only non-negative integers as unsigned, so -1 and 1.0 fail the first
      // test and 256 fails the second.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return fail(errc::invalid_argument, "invalid message: \"bytes\" holds a non-byte");
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    msg.args = std::move(raw);
  } else if (auto args = doc.find("args"); args != doc.end()) {
    msg.args = std::move(*args);
  }
  return msg;
}

}  // namespace

result<message> parse_message(std::string_view text) {
  try {
    return read_message(text);
  } catch (const std::exception& e) {
    // Out of memory on a large message, whichever thread reads it: an answer like any other.
    return fail(errc::internal, std::string("internal error: ") + e.what());
  }
}

std::optional<std::string> peek_command(std::string_view head) {
  constexpr std::string_view opening = R"({"cmd":")";
  if (!head.starts_with(opening)) return std::nullopt;
  // The name as JSON writes a string: up to its closing quote, escapes read as JSON reads them.
  for (std::size_t i = opening.size(); i < head.size(); ++i) {
    // Steps over the escaped character, so that `\"` does not end the name.
    if (head[i] == '\\') {
      ++i;
      continue;
    }
    if (head[i] != '"') continue;
    // The slice takes in both quotes, making it a JSON string of its own. For `{"cmd":"ping"` the
    // opening is 8 long and i is 12, so 6 characters from position 7 give `"ping"`.
    json name = json::parse(head.substr(opening.size() - 1, i - opening.size() + 2), nullptr,
                            /*allow_exceptions=*/false);
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) return std::nullopt;
    return name.get<std::string>();
  }
  return std::nullopt;
}

// The library's default object sorts its keys, hence "error" before "ok" and "ok" before "value".
std::string reply(bool ok, const json& value) {
  // Written around the value rather than from a document holding a copy of it; the members in
  // the order a document would give them.
  return ok ? R"({"ok":true,"value":)" + dump(value) + "}"
            : R"({"error":)" + dump(value) + R"(,"ok":false})";
}

bool larger_than(const json& value, std::size_t bytes) {
  // Each value takes at least one byte; a string its length, a member its key as well.
  std::size_t total = 0;
  // An explicit stack instead of recursion, so the depth of the value does not use up the call
  // stack.
  std::vector<const json*> todo{&value};
  while (!todo.empty()) {
    const json* v = todo.back();
    todo.pop_back();
    // The 2 is for the quotes; the 3 added per member below is for the key's quotes and the colon.
    // Commas and closing brackets are left out, so `{"a":"bc"}` counts 1 + 4 + 4 = 9 of its 10
    // bytes.
    total += v->is_string() ? v->get_ref<const std::string&>().size() + 2 : 1;
    if (v->is_object()) {
      for (auto member = v->begin(); member != v->end(); ++member) {
        total += member.key().size() + 3;
        todo.push_back(&*member);
      }
    } else if (v->is_array()) {
      for (const json& item : *v) todo.push_back(&item);
    } else if (v->is_binary()) {
      total += v->get_binary().size();
    }
    if (total > bytes) return true;
  }
  return false;
}

std::string push_script(std::string_view message) {
  // The message is wrapped as a JSON string, not parsed, so dump adds the quotes and escapes:
  // `{"a":1}` is passed as `"{\"a\":1}"`.
  return "window." + std::string(push_function) + "(" + dump(json(std::string(message))) + ")";
}

result<posted> parse_posted(std::string_view text) {
  auto invalid = [] { return fail(errc::invalid_argument, "invalid message"); };
  posted post;
  // Takes the next line off the front of `text`, without its line break. When no break is left it
  // gives nothing and leaves `text` as it was, so after the header `text` is exactly the rest.
  auto line = [&text]() -> std::optional<std::string_view> {
    const auto end = text.find('\n');
    if (end == text.npos) return std::nullopt;
    std::string_view head = text.substr(0, end);
    text.remove_prefix(end + 1);
    return head;
  };
  auto origin = line(), url = origin ? line() : std::nullopt, kind = url ? line() : std::nullopt;
  if (!kind || origin->empty()) return invalid();
  post.origin = *origin;
  post.url = *url;
  if (*kind == "wait") {
    // A wait ends with its token, which must be non-empty and hold no line break.
    if (text.empty() || text.find('\n') != text.npos) return invalid();
    post.kind = post_kind::wait;
    post.token = text;
    return post;
  }
  if (*kind == "piece" || *kind == "last") {
    auto token = line();
    // An empty token marks a first piece, but a last piece must name the pieces before it.
    if (!token || (*kind == "last" && token->empty())) return invalid();
    post.kind = *kind == "piece" ? post_kind::piece : post_kind::last;
    post.token = *token;
    post.bodies.push_back(text);
    return post;
  }
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(kind->data(), kind->data() + kind->size(), count);
  // Every body but the last takes at least its line break.
  if (error != std::errc() || end != kind->data() + kind->size() || kind->front() == '0' ||
      count - 1 > text.size())
    return invalid();
  post.bodies.reserve(count);
  for (std::size_t i = 1; i < count; ++i) {
    auto body = line();
    if (!body) return invalid();
    post.bodies.push_back(*body);
  }
  // The last body is whatever remains, line breaks included, and may be empty.
  post.bodies.push_back(text);
  return post;
}

std::string answer_line(std::size_t index, std::string_view reply, bool last) {
  std::string line = std::to_string(index);
  line.reserve(line.size() + reply.size() + 2);
  // With index 2 and reply `{}`, a final line is `2 {}` and an earlier piece is `2+ {}`.
  if (!last) line += '+';
  line += ' ';
  line += reply;
  return line;
}

}  // namespace shell::bridge
