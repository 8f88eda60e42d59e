// The opener facility over a stand-in system: argument errors, the scope test, open_path and the
// reveal plan. On Linux also the real system side, against a private session bus with a stand-in
// file manager and private XDG folders with one recording URL handler.
#include "shell/opener/opener.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/engine.hh"
#include "shell/opener/platform.hh"
#include "tests/unit/fake_engine.hh"

namespace {

namespace fs = std::filesystem;
using shell::json;
using shell::scope_entry;

// In C++20 u8string() yields char8_t text, which does not convert to std::string, so the bytes are
// copied over one by one. Going through UTF-8 gives the same text whatever the platform's native
// path encoding is.
std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

using testing_support::fake_engine;

// What the facility asked of the system, one line per request:
// "open_url <url>", "open_path <path>", "reveal <folder>: <item> | <item>".
struct system_log {
  // Requests are written down when they are made, before their outcome is known, so failed and
  // unfinished ones appear too.
  std::vector<std::string> calls;
  // The key is the bare URL, path or folder, without the verb that starts the line in the call
  // list.
  std::map<std::string, std::string> failures;  // target or folder -> the system's error text
  bool deferred = false;                        // keep completions until the test runs them
  // Each entry holds a completion with its result already chosen; changing the failures afterwards
  // does not alter an entry that is queued.
  std::vector<std::function<void()>> later;
};

// The facility takes ownership of this object, so what it records goes to a log the test holds by
// reference. That log must outlive the facility.
class fake_system final : public shell::opener::system_interface {
 public:
  explicit fake_system(system_log& log) : log_(log) {}

  void open_url(std::string_view url, shell::opener::completion done) override {
    finish(std::string(url), "open_url " + std::string(url), std::move(done));
  }
  void open_path(const fs::path& path, shell::opener::completion done) override {
    finish(utf8(path), "open_path " + utf8(path), std::move(done));
  }
  void reveal(const fs::path& folder, const std::vector<fs::path>& items,
              shell::opener::completion done) override {
    std::string line = "reveal " + utf8(folder) + ":";
    // A space comes before the first item and a bar before each later one, as in "reveal /d: /d/a
    // | /d/b".
    for (std::size_t i = 0; i < items.size(); ++i) line += (i ? " | " : " ") + utf8(items[i]);
    finish(utf8(folder), line, std::move(done));
  }

 private:
  // Shared end of the three requests: log the line, look up a planned failure under the key, then
  // either complete at once or queue the completion. In the immediate case the completion runs
  // inside the facility's own call to the system.
  void finish(const std::string& key, std::string line, shell::opener::completion done) {
    log_.calls.push_back(std::move(line));
    auto failure = log_.failures.find(key);
    // A result made this way is a success; it is replaced only when a failure is planned for the
    // key.
    shell::result<void> r;
    if (failure != log_.failures.end()) r = shell::fail(shell::errc::platform, failure->second);
    // The queued closure owns the completion and a copy of the result, since the locals here are
    // gone by the time the test runs it.
    if (log_.deferred)
      log_.later.emplace_back([done = std::move(done), r] { done(r); });
    else
      done(r);
  }
  system_log& log_;
};

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit members throw only what json throws.
struct reply {
  // Counts the answers instead of noting that one came, so a call answered twice shows as 2.
  int count = 0;
  bool ok = false;
  json value;
};

// Runs one admitted call through a facility over `log`, with the given scope entries.
class Facility : public ::testing::Test {
 protected:
  // Builds the call as the shell would after admitting it, hands it to the facility and returns a
  // copy of the reply as it stands then. With deferred completions that copy still has a count of
  // 0, and the later answer is seen through last().
  reply call(const std::string& command, shell::invoke_body body,
             const std::vector<scope_entry>& allow = {},
             const std::vector<scope_entry>& deny = {}) {
    // Kept until the test ends, as the shell keeps the context's scopes.
    auto& out = replies_.emplace_back(std::make_unique<reply>());
    // The admitted call holds pointers to the caller's entries, not copies, so the entries must
    // live for as long as the facility may consult them. The tests that defer completions pass
    // none.
    shell::admitted_call acl;
    acl.area = "opener";
    acl.command = command;
    for (const auto& e : allow) acl.allow.push_back(&e);
    for (const auto& e : deny) acl.deny.push_back(&e);
    // The callback writes through this raw pointer. Each reply is a heap object of its own, so it
    // keeps its address when the vector grows on later calls.
    reply* r = out.get();
    {
      // The inner block ends the life of the call object before the reply is read. A handle
      // dropped unanswered replies with "Command ... not found", and that answer has to be in
      // place by then.
      shell::plugin_call c{command, std::move(body),
                           shell::reply_handle("plugin:opener|" + command,
                                               [r](bool ok, json v) {
                                                 r->ok = ok;
                                                 r->value = std::move(v);
                                                 ++r->count;
                                               }),
                           std::move(acl), "main"};
      plugin_->handle(std::move(c), engine_);
    }
    return *r;
  }
  // Refers to the stored reply of the latest call, so answers that arrive after call() has
  // returned are visible. At least one call must have been made.
  const reply& last() const { return *replies_.back(); }

  // The log is declared before the facility, so it is destroyed after the fake system that refers
  // to it. The replies go first of all: a test that defers completions runs them before it ends,
  // while the replies they write to still exist.
  system_log log_;
  fake_engine engine_;
  std::unique_ptr<shell::plugin> plugin_ =
      shell::opener::init({}, std::make_unique<fake_system>(log_));
  std::vector<std::unique_ptr<reply>> replies_;
};

// The cases below fix what the app condition means in an allow entry. Left out, it admits only the
// default handler; true admits any program or none; false admits nothing, even when no program is
// named; a name admits that program alone.
scope_entry url(std::string_view pattern,
                std::variant<std::monostate, bool, std::string_view> app = {}) {
  return {pattern, std::nullopt, app};
}
// The same for paths: the first field, the URL pattern, stays empty, so the entry covers no URL.
scope_entry path_entry(std::string_view pattern,
                       std::variant<std::monostate, bool, std::string_view> app = {}) {
  return {std::nullopt, pattern, app};
}

const std::vector<scope_entry> default_urls = {url("mailto:*"), url("tel:*"), url("http://*"),
                                               url("https://*")};

TEST_F(Facility, TakesItsThreeCommandsAndNothingElse) {
  EXPECT_EQ(plugin_->area(), "opener");
  // The scope would admit this address, so the refusal can only come from the command name.
  reply r = call("open", json{{"url", "https://x"}}, default_urls);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.value, "Command plugin:opener|open not found");
  // An empty object lacks the arguments these commands need. They still answer with an error, but
  // a different one from "not found", which shows that the name was recognised.
  for (std::string c : {"open_url", "reveal_item_in_dir", "open_path"})
    EXPECT_NE(call(c, json::object()).value, json("Command plugin:opener|" + c + " not found"))
        << c;
  EXPECT_TRUE(log_.calls.empty());
}

TEST(OpenerScripts, ForwardingScriptOnlyWhenSwitchedOn) {
  system_log log;
  auto on =
      shell::opener::init({.link_click_forwarding = true}, std::make_unique<fake_system>(log));
  auto off =
      shell::opener::init({.link_click_forwarding = false}, std::make_unique<fake_system>(log));
  // Compares the text itself, so a facility with forwarding on has to offer this one script and no
  // other.
  EXPECT_EQ(on->init_scripts(),
            std::vector<std::string_view>{shell::opener::link_forwarding_script});
  EXPECT_TRUE(off->init_scripts().empty());
}

// One address with its scope. The expected error is the complete reply text, so a change of
// wording in the facility shows up here.
struct url_case {
  const char* label;
  json args;
  std::vector<scope_entry> allow;
  std::vector<scope_entry> deny;
  std::string error;  // empty: the URL is handed to the system
};

TEST_F(Facility, OpenUrlScopeTest) {
  const std::string refused = "Not allowed to open url ";
  const std::string unsupported = "opening with a named program is not supported: ";
  // Two refusals are told apart. A program the scope does not cover gives "Not allowed", with "
  // with " and the name added even when the name is empty; one that it does cover gets past the
  // scope and ends in "not supported". The NUL row passes a length of 23, which is 14 + 1 + 8,
  // because a plain literal would stop at the NUL.
  const std::vector<url_case> cases = {
      // The program's own scope: four forms, default handler only.
      {"https", {{"url", "https://example.com/a/b?q=1&r=%20#frag"}}, default_urls, {}, ""},
      {"http with port", {{"url", "http://127.0.0.1:8080/"}}, default_urls, {}, ""},
      {"mailto alone", {{"url", "mailto:"}}, default_urls, {}, ""},
      {"tel", {{"url", "tel:+1-555-0100"}}, default_urls, {}, ""},
      {"https with nothing after", {{"url", "https://"}}, default_urls, {}, ""},
      {"scheme in capitals", {{"url", "HTTPS://x"}}, default_urls, {}, refused + "HTTPS://x"},
      {"mailto in capitals", {{"url", "MAILTO:a@b.c"}}, default_urls, {}, refused + "MAILTO:a@b.c"},
      {"file", {{"url", "file:///etc/passwd"}}, default_urls, {}, refused + "file:///etc/passwd"},
      {"ftp", {{"url", "ftp://x/y"}}, default_urls, {}, refused + "ftp://x/y"},
      {"javascript",
       {{"url", "javascript:alert(1)"}},
       default_urls,
       {},
       refused + "javascript:alert(1)"},
      {"one slash", {{"url", "https:/x"}}, default_urls, {}, refused + "https:/x"},
      {"leading space", {{"url", " https://x"}}, default_urls, {}, refused + " https://x"},
      {"empty", {{"url", ""}}, default_urls, {}, refused},
      {"named program",
       {{"url", "https://x"}, {"with", "firefox"}},
       default_urls,
       {},
       refused + "https://x with firefox"},
      {"empty program name",
       {{"url", "https://x"}, {"with", ""}},
       default_urls,
       {},
       refused + "https://x with "},
      {"null program is no program",
       {{"url", "https://x"}, {"with", nullptr}},
       default_urls,
       {},
       ""},
      {"no entries", {{"url", "https://x"}}, {}, {}, refused + "https://x"},
      // Deny entries come first and win.
      {"denied",
       {{"url", "https://blocked.test/a"}},
       default_urls,
       {url("https://blocked.test/*")},
       refused + "https://blocked.test/a"},
      {"deny leaves the rest",
       {{"url", "https://ok.test/"}},
       default_urls,
       {url("https://blocked.test/*")},
       ""},
      {"deny for any program",
       {{"url", "https://x"}, {"with", "firefox"}},
       {url("https://*", true)},
       {url("https://*", true)},
       refused + "https://x with firefox"},
      // Entries without "url" cover no URL.
      {"allow without url", {{"url", "https://x"}}, {path_entry("*")}, {}, refused + "https://x"},
      {"deny without url", {{"url", "https://x"}}, default_urls, {path_entry("*")}, ""},
      // The app condition.
      {"app true, no program", {{"url", "https://x"}}, {url("https://*", true)}, {}, ""},
      {"app true, a program",
       {{"url", "https://x"}, {"with", "firefox"}},
       {url("https://*", true)},
       {},
       unsupported + "firefox"},
      {"app false", {{"url", "https://x"}}, {url("*", false)}, {}, refused + "https://x"},
      {"app false, a program",
       {{"url", "https://x"}, {"with", "a"}},
       {url("*", false)},
       {},
       refused + "https://x with a"},
      {"app named, same",
       {{"url", "https://x"}, {"with", "firefox"}},
       {url("https://*", std::string_view("firefox"))},
       {},
       unsupported + "firefox"},
      {"app named, other",
       {{"url", "https://x"}, {"with", "chrome"}},
       {url("https://*", std::string_view("firefox"))},
       {},
       refused + "https://x with chrome"},
      {"app named, none",
       {{"url", "https://x"}},
       {url("https://*", std::string_view("firefox"))},
       {},
       refused + "https://x"},
      // The system would see only "https://a.test"; the scope saw the whole text.
      {"NUL",
       {{"url", std::string("https://a.test\0.ok.test", 23)}},
       {url("https://*.ok.test")},
       {},
       "cannot open an address that contains a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one fixture, so requests left over from the row before would spoil the
    // comparison.
    log_.calls.clear();
    reply r = call("open_url", c.args, c.allow, c.deny);
    ASSERT_EQ(r.count, 1);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok);
      // Success is answered with null; the page gets no value back.
      EXPECT_EQ(r.value, json(nullptr));
      // The system must receive the address exactly as the page wrote it, with its query, escapes
      // and fragment unchanged.
      EXPECT_EQ(log_.calls,
                std::vector<std::string>{"open_url " + c.args["url"].get<std::string>()});
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.value, json(c.error));
      EXPECT_TRUE(log_.calls.empty());
    }
  }
}

TEST_F(Facility, OpenUrlFailsWithTheSystemsText) {
  // Keyed by the address. The scope admits the call, the fake fails it, and the system's words
  // must reach the page with nothing added.
  log_.failures["https://x"] = "Operation not supported";
  reply r = call("open_url", json{{"url", "https://x"}}, default_urls);
  EXPECT_EQ(r.count, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Operation not supported");
}

// The body is the shell's own type because a call may carry raw bytes in place of JSON.
struct args_case {
  const char* command;
  shell::invoke_body body;
  std::string error;
};

TEST_F(Facility, ArgumentErrors) {
  // Gives the part the messages share: for "url" and "open_url" it is "invalid args `url` for
  // command `open_url`: ".
  auto head = [](const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: ";
  };
  const std::string url = head("url", "open_url");
  const std::string with = head("with", "open_url");
  const std::string paths = head("paths", "reveal_item_in_dir");
  const std::string path = head("path", "open_path");
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  // A body that is an array or null, and a key in other capitals, count as a missing key, while a
  // key that is present with null is a type error. When both arguments are wrong, "url" is the one
  // reported. For "paths" the list is checked first and its elements after, so a number in second
  // place is reported by its own type.
  const std::vector<args_case> cases = {
      {"open_url", json::object(), url + "command open_url missing required key url"},
      {"open_url", json::array({"https://x"}), url + "command open_url missing required key url"},
      {"open_url", json(nullptr), url + "command open_url missing required key url"},
      {"open_url", json{{"URL", "https://x"}}, url + "command open_url missing required key url"},
      {"open_url", json{{"url", 5}}, url + "invalid type: integer `5`, expected a string"},
      {"open_url", json{{"url", -3}}, url + "invalid type: integer `-3`, expected a string"},
      {"open_url", json{{"url", 1.5}},
       url + "invalid type: floating point `1.5`, expected a string"},
      {"open_url", json{{"url", nullptr}}, url + "invalid type: null, expected a string"},
      {"open_url", json{{"url", false}}, url + "invalid type: boolean `false`, expected a string"},
      {"open_url", json{{"url", json::array()}}, url + "invalid type: sequence, expected a string"},
      {"open_url", json{{"url", json::object()}}, url + "invalid type: map, expected a string"},
      {"open_url", bytes,
       url + "command open_url expected a value for key url but the IPC call used a bytes payload"},
      {"open_url", json{{"url", "https://x"}, {"with", 5}},
       with + "invalid type: integer `5`, expected a string"},
      {"open_url", json{{"url", 5}, {"with", 5}},
       url + "invalid type: integer `5`, expected a string"},
      {"open_url", json{{"url", "https://x"}, {"with", true}},
       with + "invalid type: boolean `true`, expected a string"},
      {"reveal_item_in_dir", json::object(),
       paths + "command reveal_item_in_dir missing required key paths"},
      {"reveal_item_in_dir", json{{"paths", "/tmp"}},
       paths + "invalid type: string \"/tmp\", expected a sequence"},
      {"reveal_item_in_dir", json{{"paths", nullptr}},
       paths + "invalid type: null, expected a sequence"},
      {"reveal_item_in_dir", json{{"paths", json::object()}},
       paths + "invalid type: map, expected a sequence"},
      {"reveal_item_in_dir", json{{"paths", {"/tmp", 1}}},
       paths + "invalid type: integer `1`, expected a string"},
      {"reveal_item_in_dir", json{{"paths", {json::array()}}},
       paths + "invalid type: sequence, expected a string"},
      {"reveal_item_in_dir", bytes,
       paths + "command reveal_item_in_dir expected a value for key paths but the IPC call used a "
               "bytes "
               "payload"},
      {"open_path", json::object(), path + "command open_path missing required key path"},
      {"open_path", json{{"path", 7}}, path + "invalid type: integer `7`, expected a string"},
      {"open_path", json{{"path", "/tmp"}, {"with", 1.25}},
       head("with", "open_path") + "invalid type: floating point `1.25`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " -> " + c.error);
    reply r = call(c.command, c.body, default_urls);
    EXPECT_EQ(r.count, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, json(c.error));
  }
  // Checked once after the loop: the log is not cleared between rows, so a single request from any
  // of them would show.
  EXPECT_TRUE(log_.calls.empty());
}

// A folder tree of real files: d1/{a, b, "c d é"}, d2/{e, f}.
class Reveal : public Facility {
 protected:
  // The folder is named after the running test, so two tests of this fixture do not share a tree.
  // Removing it first clears what an interrupted run may have left.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("opener-test-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    // The last name in d1 has spaces and a two-byte character. The char8_t path makes the library
    // read the bytes as UTF-8 where it would otherwise apply the platform's narrow encoding.
    for (const char* f : {"d1/a", "d1/b", "d1/c d \xc3\xa9", "d2/e", "d2/f"}) {
      fs::path p = root_ / fs::path(std::u8string(reinterpret_cast<const char8_t*>(f)));
      fs::create_directories(p.parent_path());
      // The unnamed stream closes at the end of the statement, so the file is complete before the
      // next one is made.
      std::ofstream(p) << "x";
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  // Expected values are compared as text, so the separators must be the platform's own. Dot
  // segments are left in place: "d1/../d2/./e" reaches the facility as written.
  std::string at(std::string_view rel) const {
    return utf8(root_ / fs::path(std::u8string(rel.begin(), rel.end())).make_preferred());
  }
  // Passes no scope entries, and the calls still succeed: this command does not depend on the
  // scope.
  reply reveal(const std::vector<std::string>& paths) {
    return call("reveal_item_in_dir", json{{"paths", paths}});
  }

  fs::path root_;
};

// Holds the whole list of requests, order included, because one call can lead to several of them.
struct reveal_case {
  const char* label;
  std::vector<std::string> paths;
  std::string error;               // empty: success
  std::vector<std::string> calls;  // what the system was asked
};

TEST_F(Reveal, ChecksEverythingFirstThenOneWindowPerFolder) {
  const std::string root = utf8(root_), d1 = at("d1"), d2 = at("d2");
  const std::string slash(1, fs::path::preferred_separator);
  // On Windows "/" resolves to the root of a drive, so the text for the message is worked out, not
  // written down.
  const std::string fs_root = utf8(fs::absolute("/").lexically_normal());
  const std::string relative = utf8((root_ / "d1" / "a").lexically_relative(fs::current_path()));
  // Paths are grouped by parent folder in the order the folders first appear: d2/f, d1/b, d2/e
  // gives d2 with f and e, then d1 with b. A trailing separator does not change the item, so "d1/"
  // is shown in the root folder. The failing rows expect no request at all, even when their first
  // path is good.
  std::vector<reveal_case> cases = {
      {"empty list", {}, "", {}},
      {"one item", {at("d1/a")}, "", {"reveal " + d1 + ": " + at("d1/a")}},
      {"two items of one folder",
       {at("d1/a"), at("d1/c d \xc3\xa9")},
       "",
       {"reveal " + d1 + ": " + at("d1/a") + " | " + at("d1/c d \xc3\xa9")}},
      {"folders in first-seen order",
       {at("d2/f"), at("d1/b"), at("d2/e")},
       "",
       {"reveal " + d2 + ": " + at("d2/f") + " | " + at("d2/e"),
        "reveal " + d1 + ": " + at("d1/b")}},
      {"a folder itself, trailing separator", {d1 + slash}, "", {"reveal " + root + ": " + d1}},
      {"dot segments", {at("d1/../d2/./e")}, "", {"reveal " + d2 + ": " + at("d2/e")}},
      {"empty path", {""}, "cannot make an empty path absolute", {}},
      {"missing", {at("d1/none")}, "path doesn't exist", {}},
      {"existing then missing", {at("d1/a"), at("d2/none")}, "path doesn't exist", {}},
      {"existing then empty", {at("d1/a"), ""}, "cannot make an empty path absolute", {}},
      {"the root", {"/"}, "Path doesn't have a parent: " + fs_root, {}},
      // Every path must exist before any is grouped by its folder.
      {"the root, then a missing path", {"/", at("d1/none")}, "path doesn't exist", {}},
      {"NUL hides the rest", {at("d1/a") + std::string(1, '\0') + "x"}, "path doesn't exist", {}},
  };
  // There is no relative path when the working folder is on another drive.
  if (!relative.empty())
    cases.push_back(
        {"relative to the working folder", {relative}, "", {"reveal " + d1 + ": " + at("d1/a")}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    log_.calls.clear();
    reply r = reveal(c.paths);
    ASSERT_EQ(r.count, 1);
    // Success and text are compared separately, so an error sent as a success would not pass.
    EXPECT_EQ(r.ok, c.error.empty());
    EXPECT_EQ(r.value, c.error.empty() ? json(nullptr) : json(c.error));
    EXPECT_EQ(log_.calls, c.calls);
  }
}

TEST_F(Reveal, FirstSystemFailureEndsTheCall) {
  // The key is the folder, not the item, because that is what the fake looks up for a reveal.
  log_.failures[at("d2")] =
      "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no file manager";
  reply r = reveal({at("d2/e"), at("d1/a")});
  EXPECT_EQ(r.count, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no file manager");
  // The folders are asked for one after another, each only once the one before has succeeded.
  EXPECT_EQ(log_.calls.size(), 1u);  // d1 was never asked for
}

TEST_F(Reveal, RepliesWhenTheSystemHasFinished) {
  // From here the fake answers nothing by itself; each step below happens when the test runs an
  // entry of the queue.
  log_.deferred = true;
  call("reveal_item_in_dir", json{{"paths", {at("d1/a"), at("d2/e")}}});
  EXPECT_EQ(last().count, 0);
  // Only one request is open although the call names two folders.
  ASSERT_EQ(log_.later.size(), 1u);
  log_.later[0]();  // d1 shown: d2 is asked for next
  EXPECT_EQ(last().count, 0);
  ASSERT_EQ(log_.calls.size(), 2u);
  ASSERT_EQ(log_.later.size(), 2u);
  log_.later[1]();
  EXPECT_EQ(last().count, 1);
  EXPECT_TRUE(last().ok);

  // A late failure fails the call.
  log_.calls.clear();
  // Emptied so that the indexes below start at 0 again for the second call.
  log_.later.clear();
  // Set before d1 completes, because the fake picks the result for d2 at the moment d2 is asked
  // for, which happens inside the first completion.
  log_.failures[at("d2")] = "no window";
  call("reveal_item_in_dir", json{{"paths", {at("d1/a"), at("d2/e")}}});
  log_.later[0]();
  log_.later[1]();
  // A new call has its own reply, so this count starts from zero and is not added to the success
  // above.
  EXPECT_EQ(last().count, 1);
  EXPECT_FALSE(last().ok);
  EXPECT_EQ(last().value, "no window");
}

TEST_F(Reveal, OpenPathUsesPathEntriesOnTheNormalForm) {
  // The pattern covers whatever lies under the test's folder, with the platform's separator before
  // the star.
  const std::string below = utf8(root_) + std::string(1, fs::path::preferred_separator) + "*";
  const std::vector<scope_entry> allow = {path_entry(below)};
  // As text this begins with the allowed folder and would match the pattern. In normal form the
  // two ".." steps take off d1 and the test's folder, so the result lies beside that folder and is
  // refused.
  const std::string sneaky = at("d1/../../outside");
  const std::string relative = utf8((root_ / "d2" / "f").lexically_relative(fs::current_path()));
  struct path_case {
    const char* label;
    json args;
    std::vector<scope_entry> allow;
    std::string error;
    std::string opened;
  };
  // The refusal quotes the path as the page gave it, not its normal form. An empty path gets its
  // own error, so it is caught before the scope could refuse it. The allowed entry has no app
  // condition, so naming a program is refused even for a path it covers.
  std::vector<path_case> cases = {
      {"url entries only",
       {{"path", at("d1/a")}},
       default_urls,
       "Not allowed to open path " + at("d1/a"),
       ""},
      {"below the folder", {{"path", at("d1/a")}}, allow, "", at("d1/a")},
      {"dot-dot out of it", {{"path", sneaky}}, allow, "Not allowed to open path " + sneaky, ""},
      {"named program",
       {{"path", at("d1/a")}, {"with", "gimp"}},
       allow,
       "Not allowed to open path " + at("d1/a") + " with gimp",
       ""},
      {"empty", {{"path", ""}}, allow, "cannot make an empty path absolute", ""},
  };
  // The relative path matches only after it has been made absolute, and the system is handed the
  // absolute form.
  if (!relative.empty()) cases.push_back({"relative", {{"path", relative}}, allow, "", at("d2/f")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    log_.calls.clear();
    reply r = call("open_path", c.args, c.allow);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.value, c.error.empty() ? json(nullptr) : json(c.error));
    // An empty field stands for no request, so a refused path must leave the log empty.
    EXPECT_EQ(log_.calls, c.opened.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"open_path " + c.opened});
  }
}

}  // namespace

#ifdef __linux__
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

// This one name is used both for the claim on the bus and, in the description below, for the
// interface.
constexpr const char* fm_name = "org.freedesktop.FileManager1";
// GDBus checks incoming calls against this description before passing them on, so the handler can
// unpack a list of strings and a string without testing the types.
constexpr const char* fm_xml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "</interface></node>";

// Runs the default main context until `done` holds or ten seconds have passed.
bool spin_until(const std::function<bool()>& done) {
  // A steady clock, so a change of the system time cannot cut the wait short or stretch it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline, so one that already holds returns true without
  // running the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Does not block: a condition may depend on a file another process writes, which would not
    // wake this loop. The short sleep keeps the wait from using a whole processor.
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A missing file reads as an empty string, which lets a caller poll for a file that has not been
// written yet.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The real system side. A private bus (its own dbus-daemon) with a stand-in file manager that
// records ShowItems calls, and private XDG folders in which the only URL handler is a script that
// appends its argument to a file.
class GioSystem : public ::testing::Test {
 protected:
  struct show_items {
    std::vector<std::string> uris;
    std::string startup_id;
  };

  static void SetUpTestSuite() {
    // The process id keeps two runs of this program at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("opener-gio-" + std::to_string(getpid()));
    fs::remove_all(root_);
    for (const char* d : {"data/applications", "config", "sysdata", "sysconfig"})
      fs::create_directories(root_ / d);
    record_ = root_ / "opened.txt";
    const fs::path script = root_ / "record.sh";
    // The quoted "$1" and the fixed printf format write the argument unchanged, with one newline
    // after it. The path of the record is put into the script itself, as the handler is started
    // with nothing but the address.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
    // Without the execute bit the desktop entry's command could not be started.
    fs::permissions(script, fs::perms::owner_all);
    // In the Exec line %u stands for a single address. The MimeType entry is what ties the program
    // to the made-up scheme.
    std::ofstream(root_ / "data/applications/movra-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/x-movra-test;\n";
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/x-movra-test=movra-recorder.desktop\n";
    // Before GLib reads any of them.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // The system-wide folders are empty ones, so programs installed on the machine cannot turn up
    // as handlers.
    setenv("XDG_DATA_DIRS", (root_ / "sysdata").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "sysconfig").c_str(), 1);
    // With this variable set, GLib would also look for association lists that belong to the
    // desktop it names.
    unsetenv("XDG_CURRENT_DESKTOP");

    gchar* daemon = g_find_program_in_path("dbus-daemon");
    // Leaves the bus null, which SetUp() turns into a skip for each test and TearDownTestSuite()
    // allows for.
    if (!daemon) return;
    g_free(daemon);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Also points the session bus address in the environment at the new daemon, so code that asks
    // for the session bus from now on gets this one.
    g_test_dbus_up(bus_);
    service_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(fm_xml, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
    // The object stays registered for the whole suite; whether callers can find it depends on
    // own_name(). Its calls are dispatched by the default main context, so the handler runs while
    // spin_until() turns the loop, on the test's thread, and the recorded calls need no lock.
    g_dbus_connection_register_object(service_, "/org/freedesktop/FileManager1",
                                      node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed tree
    // can go.
    g_dbus_node_info_unref(node);
  }

  static void TearDownTestSuite() {
    // Either pointer may be null here, when no daemon was found or the connection failed. The
    // folders are removed in both cases.
    if (service_) g_object_unref(service_);
    if (bus_) {
      g_test_dbus_down(bus_);
      g_object_unref(bus_);
    }
    fs::remove_all(root_);
  }

  void SetUp() override {
    if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed";
    // The record is static and shared by the suite, so each test has to start from an empty one,
    // with the file manager set to succeed.
    calls_.clear();
    answer_error_.reset();
  }

  // Claims or gives up the file manager's name. The call waits for the daemon's reply, so
  // ownership has changed by the time it returns; a test that claims the name releases it again,
  // since the next one may need it absent.
  static void own_name(bool own) {
    GVariant* r = g_dbus_connection_call_sync(
        service_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        own ? "RequestName" : "ReleaseName",
        own ? g_variant_new("(su)", fm_name, 4u) : g_variant_new("(s)", fm_name),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    show_items call;
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The list arrives as an iterator that this function must free. The startup string is only
    // borrowed from the parameters, which is why it is copied into the record.
    g_variant_get(params, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startup_id = startup;
    calls_.push_back(std::move(call));
    // One of the two branches answers the invocation and uses it up, so it must not be touched
    // afterwards.
    if (answer_error_)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Error.NoWindow",
                                                 answer_error_->c_str());
    else
      g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Runs one system operation to its completion.
  static std::optional<shell::result<void>> run(
      const std::function<void(shell::opener::system_interface&, shell::opener::completion)>& op) {
    // The system object lives until this function returns, so it is still there when the operation
    // completes from the loop.
    auto system = shell::opener::make_system();
    std::optional<shell::result<void>> out;
    op(*system, [&](shell::result<void> r) { out = std::move(r); });
    // The return value is not needed: after a timeout the result is still empty, and the callers
    // check for that first.
    spin_until([&] { return out.has_value(); });
    return out;
  }

  // Static because the suite's set-up and the C callback run without a fixture object.
  static inline GTestDBus* bus_ = nullptr;
  static inline GDBusConnection* service_ = nullptr;
  static inline fs::path root_, record_;
  static inline std::vector<show_items> calls_;
  static inline std::optional<std::string> answer_error_;
};

TEST_F(GioSystem, ShowItemsGetsFileUrisOfOneFolder) {
  own_name(true);
  auto r = run([](auto& system, auto done) {
    system.reveal("/srv/a dir", {"/srv/a dir/x y.txt", "/srv/a dir/\xc3\xa9"}, std::move(done));
  });
  // Released before the first assertion, since a failed ASSERT leaves the test at once and would
  // keep the name for the next one.
  own_name(false);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->has_value()) << (r->has_value() ? "" : r->error().message);
  ASSERT_EQ(calls_.size(), 1u);
  // Paths become file URIs with each unsafe byte escaped: a space is %20 and the two bytes of the
  // accented letter are %C3%A9. The files do not exist, so this layer does not check for them.
  EXPECT_EQ(calls_[0].uris, (std::vector<std::string>{"file:///srv/a%20dir/x%20y.txt",
                                                      "file:///srv/a%20dir/%C3%A9"}));
  EXPECT_EQ(calls_[0].startup_id, "");
}

TEST_F(GioSystem, ShowItemsFailuresCarryTheBusErrorText) {
  // No file manager on the bus.
  auto r = run([](auto& system, auto done) { system.reveal("/srv", {"/srv/x"}, std::move(done)); });
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  // rfind() with position 0 can match only at the start, so this tests a prefix. The remaining
  // text is the daemon's and is left open.
  EXPECT_EQ(r->error().message.rfind("GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown", 0),
            0u)
      << r->error().message;

  // The file manager answers with an error.
  own_name(true);
  // The handler reads this when the call arrives, so it has to be set before the request is sent.
  answer_error_ = "cannot open a window";
  r = run([](auto& system, auto done) { system.reveal("/srv", {"/srv/x"}, std::move(done)); });
  own_name(false);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  // GDBus puts the remote error's name in front of its text, and the facility's system side passes
  // both on.
  EXPECT_EQ(r->error().message, "GDBus.Error:org.example.Error.NoWindow: cannot open a window");
}

// The completion is called from a GLib callback, and an exception must not unwind through C code.
// Reaching the end of the test is part of the check; an escaped exception would end the program.
TEST_F(GioSystem, AThrowingCompletionStaysInsideTheCallback) {
  own_name(true);
  auto system = shell::opener::make_system();
  bool called = false;
  system->reveal("/srv", {"/srv/x"}, [&](const shell::result<void>&) {
    // Set before the throw, so the wait below can see that the completion ran.
    called = true;
    throw std::runtime_error("from the completion");
  });
  EXPECT_TRUE(spin_until([&] { return called; }));
  own_name(false);
}

TEST_F(GioSystem, OpenUrlGoesToTheDefaultHandlerForTheScheme) {
  // The address has an escape, a query, quotes and a fragment, characters that a shell or a
  // decoding step would change.
  const std::string address = "x-movra-test://host/p%20q?x=1&y='2'#frag";
  auto r = run([&](auto& system, auto done) { system.open_url(address, std::move(done)); });
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value()) << r->error().message;
  // Success only means that the handler was started. The script writes the file on its own time,
  // so the test polls for the full line.
  EXPECT_TRUE(spin_until([&] { return read_all(record_) == address + "\n"; })) << read_all(record_);
}

TEST_F(GioSystem, OpenUrlWithoutAHandlerFailsWithTheSystemsText) {
  auto r =
      run([](auto& system, auto done) { system.open_url("x-movra-none:abc", std::move(done)); });
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  // The wording belongs to GLib and may differ between systems, so only its presence is checked.
  EXPECT_FALSE(r->error().message.empty());
}

}  // namespace
#endif
