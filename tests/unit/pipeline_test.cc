// The bridge's call pipeline in the core, driven through the entries the back ends use, with the
// loop's thread, the worker and time in the test's hands.
#include "shell/core/bridge/pipeline.hh"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "shell/core/bridge/posts.hh"
#include "tests/unit/fake_engine.hh"

namespace {

using shell::json;
using testing_support::fake_engine;
using testing_support::recording_route;

constexpr std::string_view builtin = "app://localhost";
constexpr std::string_view remote = "https://chat.example";

// A host that records each call and answers it at once with "re:<cmd>", or holds its reply.
class test_host final : public shell::engine_host {
 public:
  struct call {
    std::string window, cmd, error;
    shell::errc code{};
    shell::reply_sink reply;
  };
  std::vector<call> calls;
  bool hold = false;

  shell::asset_response serve(std::string_view) override { return {}; }
  bool admits(std::string_view, std::string_view origin, std::string_view) override {
    return origin == builtin;
  }
  void on_call(std::string_view window, std::string_view, std::string_view,
               shell::result<shell::bridge::message>&& message,
               shell::reply_sink&& reply) override {
    call c{std::string(window), message ? message->cmd : "", "", {}, nullptr};
    if (!message) {
      c.code = static_cast<shell::errc>(message.error().code.value());
      c.error = message.error().message;
      reply(false, c.error);
    } else if (hold) {
      c.reply = std::move(reply);
    } else {
      reply(true, "re:" + c.cmd);
    }
    calls.push_back(std::move(c));
  }
  void on_page_replaced(std::string_view) override {}
  void on_native_event(std::string_view, std::string_view, const json&) override {}
  void open_settings() override {}
  void on_window_left(std::string_view, const std::optional<shell::window_place>&) override {}
};

// A call's text as the page API writes it: the command first.
std::string body(std::string_view cmd, std::string_view name = "x") {
  return R"({"cmd":)" + json(cmd).dump() + R"(,"args":{"name":)" + json(name).dump() + "}}";
}
std::string ok(std::string_view value) {
  return shell::bridge::reply(true, json(std::string(value)));
}
std::string failed(std::string_view error) {
  return shell::bridge::error_reply(error);
}

class Pipeline : public ::testing::Test {
 protected:
  Pipeline() { engine.set_host(&host); }

  // A message in the one-call form; returns the route that collects its answers.
  std::shared_ptr<recording_route> message(std::string_view origin, std::string text,
                                           std::string_view window = "main") {
    auto back = std::make_shared<recording_route>();
    engine.bridge().take_message(
        {std::string(window), std::string(origin), std::string(origin) + "/index.html"},
        std::make_shared<shell::bridge::utf8_text>(std::move(text)), back);
    return back;
  }
  // A message in the post form.
  std::shared_ptr<recording_route> post(std::string text, std::string_view window = "main") {
    auto back = std::make_unique<recording_route>();
    auto texts = back->texts;
    engine.bridge().take_post(window, std::move(text), std::move(back));
    auto seen = std::make_shared<recording_route>();
    seen->texts = texts;
    return seen;
  }

  test_host host;
  fake_engine engine;
};

// What a post's route is sent, step by step: answers ready by the end of the read go back with
// it, later ones through the page's wait; a wait of another origin or an unknown token, and
// malformed posts, are refused whole.
TEST_F(Pipeline, AnswersPostsInTheReadAndLater) {
  const std::string head = std::string(builtin) + "\nu\n";
  auto both = post(head + "2\n" + body("a") + "\n" + body("b"));
  EXPECT_EQ(*both->texts,
            std::vector<std::string>{"\n" + shell::bridge::answer_line(0, ok("re:a")) + "\n" +
                                     shell::bridge::answer_line(1, ok("re:b"))});

  // Held until an answer is ready; then the token to wait with for the rest.
  host.hold = true;
  auto held = post(head + "3\n" + body("c") + "\n" + body("d") + "\n" + body("e"));
  EXPECT_TRUE(held->texts->empty());
  host.calls[3].reply(true, "late d");
  engine.settle();
  EXPECT_EQ(*held->texts,
            std::vector<std::string>{"1\n" + shell::bridge::answer_line(1, ok("late d"))});
  host.calls[2].reply(true, "late c");  // answered while the page holds no wait: kept for it
  engine.settle();
  auto stranger = post(std::string(remote) + "\n\nwait\n1");
  EXPECT_EQ(*stranger->texts, std::vector<std::string>{"*\n" + failed("invalid message")});
  auto wait = post(std::string(builtin) + "\n\nwait\n1");
  EXPECT_EQ(*wait->texts,
            std::vector<std::string>{"1\n" + shell::bridge::answer_line(0, ok("late c"))});
  auto last = post(std::string(builtin) + "\n\nwait\n1");
  EXPECT_TRUE(last->texts->empty());
  host.calls[4].reply(true, "late e");
  engine.settle();
  EXPECT_EQ(*last->texts,
            std::vector<std::string>{"\n" + shell::bridge::answer_line(2, ok("late e"))});
  auto gone = post(std::string(builtin) + "\n\nwait\n1");  // all answered: token forgotten
  EXPECT_EQ(*gone->texts, std::vector<std::string>{"*\n" + failed("invalid message")});
  auto bad = post("no lines");
  EXPECT_EQ(*bad->texts, std::vector<std::string>{"*\n" + failed("invalid message")});
}

// A large body comes in pieces; the call is made of them exactly, characters that end or start a
// piece included. A sender that may call nothing is refused at its first piece, and nothing of it
// is gathered.
TEST_F(Pipeline, GathersPiecesAndRefusesStrangersAtTheFirst) {
  const std::string name = "\xE2\x82\xAC" + std::string(300 * 1024, 'n') + "\xF0\x9F\x98\x80";
  const std::string whole = body("greet", name);
  const std::size_t cut1 = whole.find("\xE2\x82\xAC") + 3, cut2 = whole.find("\xF0\x9F\x98\x80");
  const std::string head = std::string(builtin) + "\nu\n";
  auto first = post(head + "piece\n\n" + whole.substr(0, cut1));
  ASSERT_EQ(first->texts->size(), 1u);
  const std::string token = first->texts->front();
  auto second = post(head + "piece\n" + token + "\n" + whole.substr(cut1, cut2 - cut1));
  EXPECT_EQ(*second->texts, std::vector<std::string>{token});
  auto end = post(head + "last\n" + token + "\n" + whole.substr(cut2));
  engine.settle();
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].cmd, "greet");
  EXPECT_EQ(*end->texts,
            std::vector<std::string>{"\n" + shell::bridge::answer_line(0, ok("re:greet"))});
  auto again = post(head + "last\n" + token + "\n}");  // a finished body's token is gone
  EXPECT_EQ(*again->texts, std::vector<std::string>{"*\n" + failed("invalid message")});

  auto refused = post(std::string(remote) + "\nu\npiece\n\n" + whole.substr(0, 4096));
  EXPECT_EQ(*refused->texts,
            std::vector<std::string>{"*\n" + failed("Command greet not allowed by ACL")});
  EXPECT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(engine.work->waiting(), 0u);
}

// A long answer goes back in pieces of at most answer_piece_bytes, one per wait, each ending
// before a character, never inside one.
TEST_F(Pipeline, SendsALongAnswerInPiecesThatKeepCharactersWhole) {
  host.hold = true;
  auto first = post(std::string(builtin) + "\nu\n1\n" + body("big"));
  // The reply document is {"ok":true,"value":"<text>"}: place a euro sign across the cut.
  const std::size_t before = std::string(R"({"ok":true,"value":")").size();
  std::string text(shell::bridge::answer_piece_bytes - before - 1, 'a');
  text += "\xE2\x82\xAC" + std::string(10, 'b');
  host.calls[0].reply(true, text);
  engine.settle();
  ASSERT_EQ(first->texts->size(), 1u);
  const std::string& one = first->texts->front();
  const std::string piece = shell::bridge::answer_line(
      0, shell::bridge::reply(true, text).substr(0, shell::bridge::answer_piece_bytes - 1),
      /*last=*/false);
  EXPECT_EQ(one, "1\n" + piece);  // ends before the euro sign's three bytes
  auto wait = post(std::string(builtin) + "\n\nwait\n1");
  ASSERT_EQ(wait->texts->size(), 1u);
  const std::string gathered = one.substr(one.find(' ') + 1) +
                               wait->texts->front().substr(wait->texts->front().find(' ') + 1);
  EXPECT_TRUE(wait->texts->front().starts_with("\n0 "));
  EXPECT_EQ(gathered, shell::bridge::reply(true, text));
}

// A post whose page sends no wait for five minutes, and a body whose next piece does not come for
// as long, are given up; until then they are kept. Large bodies on their way in at once are
// limited.
TEST_F(Pipeline, GivesUpWhatIsNotFollowedWithinFiveMinutes) {
  host.hold = true;
  const std::string head = std::string(builtin) + "\nu\n";
  // Two posts whose first answers are sent with the token "1" and "2"; a body in pieces, "3".
  auto first = post(head + "2\n" + body("a") + "\n" + body("b"));
  auto second = post(head + "2\n" + body("c") + "\n" + body("d"));
  host.calls[0].reply(true, 1);
  host.calls[2].reply(true, 1);
  engine.settle();
  ASSERT_TRUE(first->texts->front().starts_with("1\n"));
  ASSERT_TRUE(second->texts->front().starts_with("2\n"));
  auto piece = post(head + "piece\n\n{\"cmd\":");
  ASSERT_EQ(*piece->texts, std::vector<std::string>{"3"});

  engine.ui->pass(shell::bridge::post_gone_after - std::chrono::seconds(1));
  EXPECT_EQ(*post(head + "piece\n3\n\"a\"")->texts, std::vector<std::string>{"3"});
  auto kept = post(std::string(builtin) + "\n\nwait\n1");
  engine.ui->pass(std::chrono::seconds(1));
  EXPECT_EQ(*post(std::string(builtin) + "\n\nwait\n2")->texts,
            std::vector<std::string>{"*\n" + failed("invalid message")});  // no wait came
  host.calls[1].reply(true, 2);
  engine.settle();
  EXPECT_EQ(*kept->texts, std::vector<std::string>{
                              "\n" + shell::bridge::answer_line(1, shell::bridge::reply(true, 2))});

  engine.ui->pass(shell::bridge::post_gone_after);
  EXPECT_EQ(*post(head + "last\n3\n}")->texts,
            std::vector<std::string>{"*\n" + failed("invalid message")});

  for (std::size_t i = 0; i < shell::bridge::max_gatherings; ++i)
    EXPECT_NE(post(head + "piece\n\n{")->texts->front().front(), '*');
  EXPECT_EQ(
      *post(head + "piece\n\n{")->texts,
      std::vector<std::string>{"*\n" + failed("invalid message: too many large messages at once")});
}

// The one-call form: each window's calls reach the core in the order they came, a small one
// behind a large one on the worker included, while another window's calls do not wait for it;
// the answer of a call whose document has gone by then goes nowhere.
TEST_F(Pipeline, KeepsEachWindowsOrderAndDropsCallsOfDocumentsThatWent) {
  const std::string large = body("large", std::string(shell::bridge::large_message_bytes, 'l'));
  auto a = message(builtin, "1\n" + large);
  auto b = message(builtin, "2\n" + body("small"));
  auto c = message(builtin, "3\n" + body("other"), "second");
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].cmd, "other");
  auto gone = message(builtin, "4\n" + large);
  gone->live = false;
  engine.settle();
  ASSERT_EQ(host.calls.size(), 3u);
  EXPECT_EQ(host.calls[1].cmd, "large");
  EXPECT_EQ(host.calls[2].cmd, "small");
  EXPECT_EQ(*a->texts, std::vector<std::string>{"1\n" + ok("re:large")});
  EXPECT_EQ(*b->texts, std::vector<std::string>{"2\n" + ok("re:small")});
  EXPECT_EQ(*c->texts, std::vector<std::string>{"3\n" + ok("re:other")});
  // A message without a call id is not a call: nothing to answer.
  EXPECT_TRUE(message(builtin, body("no id"))->texts->empty());
  EXPECT_TRUE(message(builtin, "12a\n" + body("x"))->texts->empty());
}

// A sender that may call nothing is refused before its body is parsed or handed to the worker,
// with the refusal a call of its command gets.
TEST_F(Pipeline, RefusesStrangersBeforeReading) {
  const std::string large = body("greet", std::string(shell::bridge::large_message_bytes, 'l'));
  auto small = message(remote, "1\n" + body("greet"));
  auto big = message(remote, "2\n" + large);
  auto unnamed = message(remote, "3\n" + std::string(shell::bridge::large_message_bytes, '['));
  EXPECT_EQ(engine.work->waiting(), 0u);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(*small->texts,
            std::vector<std::string>{"1\n" + failed("Command greet not allowed by ACL")});
  EXPECT_EQ(*big->texts,
            std::vector<std::string>{"2\n" + failed("Command greet not allowed by ACL")});
  EXPECT_EQ(*unnamed->texts, std::vector<std::string>{"3\n" + failed("invalid message")});
}

// A text that cannot be read (out of memory while converting it), at once or on the worker: the
// call is answered, and the core is told it was an internal failure, not bad input.
class unreadable_text final : public shell::bridge::message_text {
 public:
  explicit unreadable_text(std::string text) : text_(std::move(text)) {}
  std::size_t units() const override { return text_.size(); }
  std::string read(std::size_t from, std::size_t count) const override {
    if (from > 0) throw std::bad_alloc();
    return text_.substr(from, count);
  }

 private:
  std::string text_;
};

TEST_F(Pipeline, AnswersACallWhoseTextCannotBeRead) {
  for (std::size_t size : {std::size_t{10}, shell::bridge::large_message_bytes}) {
    SCOPED_TRACE(size);
    host.calls.clear();
    auto back = std::make_shared<recording_route>();
    engine.bridge().take_message(
        {"main", std::string(builtin), "app://localhost/"},
        std::make_shared<unreadable_text>("5\n" + body("greet", std::string(size, 'n'))), back);
    engine.settle();
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].code, shell::errc::internal);
    EXPECT_EQ(*back->texts,
              std::vector<std::string>{"5\n" + failed("internal error: std::bad_alloc")});
  }
}

// Without a worker thread (it cannot be started) a large body is read and a large answer written
// here; a reply handle whose sink fails as it is dropped does not end the program.
TEST_F(Pipeline, WorksWithoutAWorkerThread) {
  engine.work->startable = false;
  const std::string name(shell::bridge::large_message_bytes, 'n');
  host.hold = true;
  auto back = message(builtin, "6\n" + body("greet", name));
  engine.settle();
  ASSERT_EQ(host.calls.size(), 1u);
  {
    shell::reply_handle handle("greet", std::move(host.calls[0].reply));
    handle.resolve(name);
  }
  engine.settle();
  EXPECT_EQ(*back->texts, std::vector<std::string>{"6\n" + ok(name)});

  bool reached = false;
  {
    shell::reply_handle dropped("x", [&](bool, const json&) {
      reached = true;
      throw std::runtime_error("cannot answer");
    });
  }
  EXPECT_TRUE(reached);
}

// Calls still on the worker when the engine goes are dropped with it: nothing reaches the gone
// core, and the document is told the call ended without an answer.
TEST(PipelineLifetime, DropsCallsOfAnEngineThatHasGone) {
  test_host host;
  auto engine = std::make_unique<fake_engine>();
  engine->set_host(&host);
  auto ui = engine->ui;
  auto work = engine->work;
  auto back = std::make_shared<recording_route>();
  const std::string large = body("late", std::string(shell::bridge::large_message_bytes, 'l'));
  engine->bridge().take_message({"main", std::string(builtin), "app://localhost/"},
                                std::make_shared<shell::bridge::utf8_text>("8\n" + large), back);
  engine.reset();
  while (work->run() + ui->drain() > 0) {
  }
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(*back->texts,
            std::vector<std::string>{"8\n" + failed(shell::bridge::unanswered_error)});
}

}  // namespace
