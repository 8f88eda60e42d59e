// The page bridge end to end inside the core: message parsing, the permission check and routing,
// with a stand-in back end.
#include <gtest/gtest.h>

#include "native/src/lib/lib.hh"
#include "shell/core/application.hh"
#include "shell/core/bridge/protocol.hh"
#include "tests/unit/fake_engine.hh"

namespace {

using shell::json;

using testing_support::fake_engine;

// Builds a whole application for each test, with the real command handler and application context
// but a fake engine, so a message passes through the same checks as in the running program.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::builder b;
    b.invoke_handler(movra::dispatch_command);
    auto fake = std::make_unique<fake_engine>();
    // The plain pointer has to be taken before the engine is moved into the build call, as fake is
    // null afterwards.
    engine = fake.get();
    auto built = b.build(movra::build_application_context(), std::move(fake));
    // A failed assertion here makes GoogleTest skip the test body, so the tests can use engine and
    // app without checking them.
    ASSERT_TRUE(built);
    app = std::move(*built);
  }

  // Sends one message as a frame of `origin` would and returns the reply document(s).
  std::vector<json> call(std::string_view origin, std::string_view body,
                         std::string_view window = "main") {
    // All replies are collected, not just the first, so that the tests can notice a missing or a
    // doubled answer. The page address is made from the origin, so the two always agree.
    std::vector<json> replies;
    for (const std::string& text :
         engine->call(window, origin, std::string(origin) + "/page.html", body))
      replies.push_back(json::parse(text));
    return replies;
  }

  // Not owned: ownership was handed over in SetUp, so use this only while app is alive.
  fake_engine* engine = nullptr;
  std::unique_ptr<shell::application> app;
};

constexpr std::string_view builtin = "app://localhost";
constexpr std::string_view remote = "https://chat.example";

// Expected replies are built as documents, so comparing them does not depend on spacing or member
// order.
json failure(std::string text) {
  return json{{"ok", false}, {"error", std::move(text)}};
}
json success(json value) {
  return json{{"ok", true}, {"value", std::move(value)}};
}

TEST_F(Bridge, RoutesByOriginAndWindow) {
  struct {
    std::string_view origin, window, body;
    json reply;
  } cases[] = {
      {builtin, "main", R"({"cmd":"greet","args":{"name":"Ada"}})",
       success("Hello, Ada! You've been greeted from C++!")},
      {builtin, "main", R"({"cmd":"foo"})", failure("Command foo not found")},
      {builtin, "other", R"({"cmd":"greet","args":{"name":"Ada"}})",
       success("Hello, Ada! You've been greeted from C++!")},
      {builtin, "main", R"({"cmd":"greet","bytes":[1,2]})",
       failure("invalid args `name` for command `greet`: command greet expected a value for key "
               "name but the IPC call used a bytes payload")},
      {remote, "main", R"({"cmd":"greet","args":{"name":"Ada"}})",
       failure("Command greet not allowed by ACL")},
      {remote, "main", R"({"cmd":"foo"})", failure("Command foo not allowed by ACL")},
      {remote, "main", R"({"cmd":"plugin:window|title"})",
       failure("Command plugin:window|title not allowed by ACL")},
      {"app://localhost.evil.example", "main", R"({"cmd":"greet","args":{}})",
       failure("Command greet not allowed by ACL")},
      {"null", "main", R"({"cmd":"greet","args":{}})", failure("Command greet not allowed by ACL")},
      {builtin, "main", R"({"cmd":"plugin:window|set_title","args":{"title":"x"}})",
       failure("Command plugin:window|set_title not allowed by ACL")},
      {builtin, "main", R"({"cmd":"plugin:opener|open_path","args":{"path":"/"}})",
       failure("Command plugin:opener|open_path not allowed by ACL")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto replies = call(c.origin, c.body, c.window);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], c.reply);
  }
}

TEST_F(Bridge, AnswersMalformedMessagesWithAnError) {
  // 200 open brackets exceed the limit of 128 and are never closed. The expected error is the one
  // about nesting, not the one about JSON, so depth has to be checked before the parser gives up
  // on the text.
  std::string deep(200, '[');
  // The name alone is as long as the limit, so the message around it goes over whatever value the
  // constant has; only the expected error text fixes it at 64 MiB.
  std::string huge = R"({"cmd":"greet","args":{"name":")" +
                     std::string(shell::bridge::max_message_bytes, 'a') + "\"}}";
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid message: not JSON"},
      {"not json", "invalid message: not JSON"},
      {R"({"cmd":"greet")", "invalid message: not JSON"},
      {"[1,2]", "invalid message: not an object"},
      {R"("greet")", "invalid message: not an object"},
      {R"({"args":{}})", "invalid message: \"cmd\" must be a non-empty string"},
      {R"({"cmd":5})", "invalid message: \"cmd\" must be a non-empty string"},
      {R"({"cmd":""})", "invalid message: \"cmd\" must be a non-empty string"},
      {R"({"cmd":"greet","bytes":"abc"})", "invalid message: \"bytes\" must be an array"},
      {R"({"cmd":"greet","bytes":[256]})", "invalid message: \"bytes\" holds a non-byte"},
      {R"({"cmd":"greet","bytes":[-1]})", "invalid message: \"bytes\" holds a non-byte"},
      {R"({"cmd":"greet","args":{"name":"\ud800"}})", "invalid message: not JSON"},
      {R"({"cmd":"greet","args":)" + deep, "invalid message: nested deeper than 128 levels"},
      {huge, "invalid message: larger than 64 MiB"},
  };
  for (const auto& [body, error] : cases) {
    // Cut short because one of the bodies is larger than 64 MiB.
    SCOPED_TRACE(body.substr(0, 60));
    auto replies = call(builtin, body);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], failure(error));
  }
}

TEST_F(Bridge, KeepsNestingWithinTheLimitAndIgnoresBracketsInStrings) {
  // The arrays nest 100 deep inside two objects, 102 levels in all and under the limit of 128. The
  // brackets in the name are plain text and must come back unchanged.
  std::string nested = R"({"cmd":"greet","args":{"name":"[[[[{{{{","x":)" + std::string(100, '[') +
                       std::string(100, ']') + "}}";
  auto replies = call(builtin, nested);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], success("Hello, [[[[{{{{! You've been greeted from C++!"));
}

// The reply is written around its value; special characters and invalid UTF-8 in it stay a valid
// document.
TEST(BridgeReply, WritesTheValueInAValidDocument) {
  // The byte FF can't occur in UTF-8; the reply must carry U+FFFD (EF BF BD) in its place and keep
  // the line break and the quote.
  const std::string bad_utf8 = "a\xff\n\"b";
  struct {
    bool ok;
    json value;
    json document;
  } cases[] = {
      {true, "Hello", success("Hello")},
      {false, "no", failure("no")},
      {true, json{{"b", 1}, {"a", json::array({true, nullptr})}},
       success(json{{"a", json::array({true, nullptr})}, {"b", 1}})},
      {true, bad_utf8, success("a\xef\xbf\xbd\n\"b")},
  };
  for (const auto& c : cases) {
    // Traces the expected document, not the value, because one of the values holds invalid UTF-8.
    SCOPED_TRACE(c.document.dump());
    // The written text is parsed again before comparing, which proves that it is valid and leaves
    // member order open.
    EXPECT_EQ(json::parse(shell::bridge::reply(c.ok, c.value)), c.document);
  }
}

// Whether a reply is large is told from its strings and keys, nested or not, without writing it.
TEST(BridgeReply, TellsALargeValueFromItsStrings) {
  // The limit used below is 2000: one such string (1024) stays under it and two (2048) pass it,
  // whether they are joined, side by side in an array, deep inside objects or used as a key.
  const std::string kib(1024, 'x');
  struct {
    json value;
    bool large;
  } cases[] = {
      {json(nullptr), false},          {json(kib), false},
      {json(kib + kib), true},         {json::array({kib, 1, true}), false},
      {json::array({kib, kib}), true}, {json{{"a", json{{"b", json::array({kib, kib})}}}}, true},
      {json{{kib + kib, 1}}, true},    {json::array({json::array(), json::object()}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump().substr(0, 40));
    EXPECT_EQ(shell::bridge::larger_than(c.value, 2000), c.large);
  }
}

// The private world's post: the frame, then its calls' bodies (the last one may hold line
// breaks) or a wait; anything else is refused whole.
TEST(BridgePost, ReadsCallsWaitsAndPieces) {
  using views = std::vector<std::string_view>;
  using enum shell::bridge::post_kind;
  // A post starts with a line for the origin and one for the address, which may be empty. The
  // third line is a count or a word. With a count of 3, "a\n\nc\nd" splits at the first two line
  // breaks into "a", "" and "c\nd", the last body taking all the rest. For a piece the next line
  // is its token, empty when there is none yet, and the text follows. In refused rows the fields
  // after ok are only fillers.
  struct {
    std::string_view text;
    bool ok;
    shell::bridge::post_kind kind;
    views bodies;
    std::string_view token;
  } cases[] = {
      {"app://localhost\napp://localhost/a\n1\n{\"cmd\":\"greet\"}",
       true,
       calls,
       {R"({"cmd":"greet"})"},
       ""},
      {"o\nu\n3\na\n\nc\nd", true, calls, {"a", "", "c\nd"}, ""},
      {"o\n\n1\n", true, calls, {""}, ""},
      {"o\n\nwait\n17", true, wait, {}, "17"},
      {"o\nu\npiece\n\n{\"cmd\":\n", true, piece, {"{\"cmd\":\n"}, ""},
      {"o\nu\npiece\n4\nabc", true, piece, {"abc"}, "4"},
      {"o\nu\nlast\n4\n}", true, last, {"}"}, "4"},
      {"o\nu\n3\na\nb", false, calls, {}, ""},  // fewer bodies than counted
      {"o\nu\n0\n", false, calls, {}, ""},      // no calls
      {"o\nu\n01\na", false, calls, {}, ""},    // a count written two ways
      {"o\nu\n-1\na", false, calls, {}, ""},
      {"o\nu\n1x\na", false, calls, {}, ""},
      {"o\nu\n99999999999999999999999\na", false, calls, {}, ""},
      {"o\nu\nwait\n", false, wait, {}, ""},  // a wait without its token
      {"o\nu\nwait\n1\n2", false, wait, {}, ""},
      {"o\nu\nlast\n\n}", false, last, {}, ""},  // the last piece of nothing
      {"o\nu\npiece\n4", false, piece, {}, ""},  // no line for the text
      {"\nu\n1\na", false, calls, {}, ""},       // no origin
      {"o\nu", false, calls, {}, ""},
      {"", false, calls, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto post = shell::bridge::parse_posted(c.text);
    // Must stop on a mismatch, since the lines below read either the error or the value depending
    // on this result.
    ASSERT_EQ(static_cast<bool>(post), c.ok);
    if (!post) {
      // Each refused form gives the same text, whatever was wrong with it.
      EXPECT_EQ(post.error().message, "invalid message");
      continue;
    }
    EXPECT_EQ(post->kind, c.kind);
    // The origin is everything before the first line break.
    EXPECT_EQ(post->origin, c.text.substr(0, c.text.find('\n')));
    EXPECT_EQ(post->bodies, c.bodies);
    EXPECT_EQ(post->token, c.token);
  }
}

// Each answer is one line of the answer text, whatever its value holds.
TEST(BridgePost, AnswersOneLineEach) {
  const std::string line =
      shell::bridge::answer_line(12, shell::bridge::reply(true, "two\nlines\r\u2028"));
  // Answers are told apart by line breaks, so those inside the value have to be escaped; the next
  // check shows that they come back when the document is parsed.
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(json::parse(line.substr(line.find(' ') + 1)), success("two\nlines\r\u2028"));
  EXPECT_TRUE(line.starts_with("12 "));
  // With last set to false a "+" follows the number, marking that more of the same answer is to
  // come.
  EXPECT_EQ(shell::bridge::answer_line(3, "abc", /*last=*/false), "3+ abc");
}

}  // namespace
