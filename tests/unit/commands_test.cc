/*
 * Calls the command dispatcher directly, without a window, an origin or a permission check, and
 * looks at what comes back through the reply handle. The dispatch helper wraps a name and a body
 * in a request, lets the request end, and returns what the reply callback recorded. One table then
 * covers good arguments, each wrong kind of argument and unknown names, with the exact error text
 * for each.
 */
#include <gtest/gtest.h>

#include <optional>

#include "native/src/lib/lib.hh"

namespace {

using shell::json;

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit members throw only what json throws.
struct outcome {
  // The defaults describe a command that nobody claimed or answered. Replies are counted because a
  // second one would overwrite the first and otherwise go unseen.
  bool handled = false;
  bool ok = false;
  json value;
  int replies = 0;
};

outcome dispatch(const std::string& name, shell::invoke_body body) {
  outcome out;
  {
    // The callback writes to out by reference, so out is declared outside this block and outlives
    // the request and its handle.
    shell::command_request req{name,
                               std::move(body),
                               shell::reply_handle(name,
                                                   [&](bool ok, json v) {
                                                     out.ok = ok;
                                                     out.value = std::move(v);
                                                     ++out.replies;
                                                   }),
                               {}};
    out.handled = movra::dispatch_command(std::move(req));
  }  // the request (and an unanswered handle) ends here, as it does in the shell
  return out;
}

// Shared by the table rows, so a change of wording in the greeting or in the argument error is
// made once here.
const std::string tail = "! You've been greeted from C++!";
const std::string head = "invalid args `name` for command `greet`: ";

struct dispatch_case {
  const char* label;
  std::string command;
  shell::invoke_body body;
  bool ok;
  // The whole reply value, compared as a JSON string, for successes and errors alike.
  std::string text;
};

TEST(DispatchCommand, AnswersEveryCaseWithExactlyOneReply) {
  // Names match exactly: "greet " with a trailing space is unknown, and its error shows two spaces
  // because the name is repeated as sent. A body that is not an object counts as one without the
  // key, while raw bytes have an error of their own.
  const std::vector<dispatch_case> cases = {
      {"plain name", "greet", json{{"name", "Ada"}}, true, "Hello, Ada" + tail},
      {"empty name", "greet", json{{"name", ""}}, true, "Hello, " + tail},
      {"kept as sent", "greet", json{{"name", "  \"q\" \\ <b>x</b>\n\u00e9\u4e16 "}}, true,
       "Hello,   \"q\" \\ <b>x</b>\n\u00e9\u4e16 " + tail},
      {"extra members", "greet", json{{"name", "Ada"}, {"other", 1}}, true, "Hello, Ada" + tail},
      {"no arguments", "greet", json::object(), false,
       head + "command greet missing required key name"},
      {"not an object", "greet", json::array({"Ada"}), false,
       head + "command greet missing required key name"},
      {"null body", "greet", json(nullptr), false,
       head + "command greet missing required key name"},
      {"capital key", "greet", json{{"Name", "Ada"}}, false,
       head + "command greet missing required key name"},
      {"integer", "greet", json{{"name", 5}}, false,
       head + "invalid type: integer `5`, expected a borrowed string"},
      {"negative", "greet", json{{"name", -3}}, false,
       head + "invalid type: integer `-3`, expected a borrowed string"},
      {"float", "greet", json{{"name", 1.5}}, false,
       head + "invalid type: floating point `1.5`, expected a borrowed string"},
      {"null", "greet", json{{"name", nullptr}}, false,
       head + "invalid type: null, expected a borrowed string"},
      {"boolean", "greet", json{{"name", true}}, false,
       head + "invalid type: boolean `true`, expected a borrowed string"},
      {"array", "greet", json{{"name", json::array()}}, false,
       head + "invalid type: sequence, expected a borrowed string"},
      {"object", "greet", json{{"name", json::object()}}, false,
       head + "invalid type: map, expected a borrowed string"},
      {"raw bytes", "greet", std::vector<std::uint8_t>{1, 2, 3}, false,
       head + "command greet expected a value for key name but the IPC call used a bytes payload"},
      {"wrong case", "Greet", json{{"name", "Ada"}}, false, "Command Greet not found"},
      {"trailing space", "greet ", json{{"name", "Ada"}}, false, "Command greet  not found"},
      {"prefix", "gree", json{{"name", "Ada"}}, false, "Command gree not found"},
      {"other", "foo", json::object(), false, "Command foo not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    outcome out = dispatch(c.command, c.body);
    // Other names are reported as not handled, yet one reply must still have arrived by the time
    // dispatch returns.
    EXPECT_EQ(out.handled, c.command == "greet");
    EXPECT_EQ(out.replies, 1);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.value, json(c.text));
  }
}

// An empty name is accepted and leaves the space before the exclamation mark.
TEST(Greet, BuildsTheGreetingAroundTheName) {
  EXPECT_EQ(movra::greet("Ada"), "Hello, Ada! You've been greeted from C++!");
  EXPECT_EQ(movra::greet(""), "Hello, ! You've been greeted from C++!");
}

}  // namespace
