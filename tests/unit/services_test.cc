// The shell's own page services, called the way pages call them: through a real application with
// the program's grant, over a stand-in back end.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "native/src/lib/generated.hh"
#include "shell/core/application.hh"
#include "shell/core/call_args.hh"
#include "shell/core/native_events.hh"
#include "tests/unit/fake_engine.hh"

namespace {

using shell::json;

using testing_support::fake_engine;

shell::context test_context() {
  shell::context ctx;
  ctx.config.product_name = "Movra";
  ctx.config.version = "0.1.0";
  ctx.config.identifier = "com.orvane.movra";
  shell::window_record main;
  main.label = "main";
  main.title = "Movra";
  ctx.config.windows.push_back(main);
  ctx.package.name = "Movra";
  ctx.package.version.minor = 1;
  ctx.package.authors = "you";
  ctx.package.description = "test";
  ctx.package.package_name = "movra-release";
  ctx.acl = movra::generated::acl;
  return ctx;
}

json failure(std::string text) {
  return json{{"ok", false}, {"error", std::move(text)}};
}
json success(json value) {
  return json{{"ok", true}, {"value", std::move(value)}};
}

struct call_case {
  std::string cmd;
  json args;
  json reply;
};

class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<fake_engine>();
    engine = fake.get();
    shell::window_state main;
    main.title = "Movra";
    main.inner = {100, 50, 1200, 820};
    main.outer = {90, 10, 1220, 870};
    ASSERT_TRUE(engine->add_window("main", main));
    using shell::known_folder;
    const std::map<known_folder, std::filesystem::path> folders = {
        {known_folder::home, "/home/ada"},
        {known_folder::data, "/home/ada/.local/share"},
        {known_folder::local_data, "/home/ada/.local/share"},
        {known_folder::cache, "/home/ada/.cache"},
        {known_folder::config, "/home/ada/.config"}};
    shell::context ctx = test_context();
    ctx.folders = [folders](known_folder f) -> std::optional<std::filesystem::path> {
      auto it = folders.find(f);
      if (it == folders.end()) return std::nullopt;
      return it->second;
    };
    auto built = shell::builder().build(std::move(ctx), std::move(fake));
    ASSERT_TRUE(built);
    app = std::move(*built);
  }

  // One page call from the built-in origin in the window "main"; returns the reply document.
  json call(std::string_view cmd, json args = json::object()) {
    json message = {{"cmd", cmd}, {"args", std::move(args)}};
    return send(message.dump());
  }
  json send(const std::string& body) {
    auto replies = engine->call("main", "app://localhost", "app://localhost/index.html", body);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? json() : json::parse(replies[0]);
  }

  void expect_replies(std::initializer_list<call_case> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.cmd + " " + c.args.dump());
      EXPECT_EQ(call(c.cmd, c.args), c.reply);
    }
  }

  fake_engine* engine = nullptr;
  std::unique_ptr<shell::application> app;
};

TEST_F(Services, AnswersEveryGrantedCommandOfItsAreasAndLeavesMenuAndTrayUnregistered) {
  std::size_t seen = 0;
  for (const auto& grant : movra::generated::acl.grants) {
    std::string id(grant.identifier);
    std::string area = id.substr(7, id.find('|') - 7);
    if (area == "opener") continue;
    SCOPED_TRACE(id);
    ++seen;
    json reply = call(id);
    if (area == "menu" || area == "tray")
      EXPECT_EQ(reply, failure("Command " + id + " not found"));
    else
      EXPECT_NE(reply, failure("Command " + id + " not found"));
  }
  EXPECT_EQ(seen, 92u);
}

TEST_F(Services, AppReportsTheApplicationAndChecksListeners) {
  const std::string bad_event =
      "invalid args `event` for command `register_listener`: Event name must include only "
      "alphanumeric characters, `-`, `/`, `:` and `_`.";
  expect_replies({
      {"plugin:app|name", {}, success("Movra")},
      {"plugin:app|version", {}, success("0.1.0")},
      {"plugin:app|identifier", {}, success("com.orvane.movra")},
      {"plugin:app|shell_version", {}, success("0.1.0")},
      {"plugin:app|bundle_type", {}, success(nullptr)},
      {"plugin:app|supports_multiple_windows", {}, success(true)},
      {"plugin:app|register_listener",
       {{"event", "back-button"}, {"handler", 3}},
       success(nullptr)},
      {"plugin:app|remove_listener", {{"event", "back-button"}, {"handler", 3}}, success(nullptr)},
      {"plugin:app|remove_listener", {{"event", "back-button"}, {"handler", 3}}, success(nullptr)},
      {"plugin:app|register_listener", {{"event", "a b"}, {"handler", 3}}, failure(bad_event)},
      {"plugin:app|register_listener",
       {{"event", "x"}},
       failure("invalid args `handler` for command `register_listener`: command register_listener "
               "missing required key handler")},
  });
}

TEST_F(Services, PathOperationsFollowPosixRules) {
#ifdef _WIN32
  GTEST_SKIP() << "path services follow the platform's rules; these cases are POSIX paths";
#endif
  struct {
    const char* op;
    const char* path;
    json expected;
  } cases[] = {
      {"basename", "/a/b.txt", "b.txt"},
      {"basename", "/a/b/", "b"},
      {"basename", "a//", "a"},
      {"basename", "/", "/"},
      {"basename", "//", "/"},
      {"basename", "", "."},
      {"basename", "b", "b"},
      {"basename", "/a/..", ".."},
      {"dirname", "/a/b/c", "/a/b"},
      {"dirname", "/a/b/", "/a"},
      {"dirname", "a/b//c", "a/b"},
      {"dirname", "/a", "/"},
      {"dirname", "a", "."},
      {"dirname", "/", "/"},
      {"dirname", "", "."},
      {"dirname", "//a", "/"},
      {"dirname", "a/", "."},
      {"extname", "/a/b.tar.gz", "gz"},
      {"extname", "b.txt/", "txt"},
      {"extname", ".bashrc", ""},
      {"extname", "a.", ""},
      {"extname", "a", ""},
      {"extname", "/a.d/b", ""},
      {"extname", "..", ""},
      {"is_absolute", "/a", true},
      {"is_absolute", "a/b", false},
      {"is_absolute", "", false},
      {"is_absolute", "./a", false},
      {"normalize", "/a/./b/../c", "/a/c"},
      {"normalize", "a//b", "a/b"},
      {"normalize", "a/b/", "a/b/"},
      {"normalize", "../a/..", ".."},
      {"normalize", "a/../..", ".."},
      {"normalize", "/../a", "/a"},
      {"normalize", "/..", "/"},
      {"normalize", "a/..", "."},
      {"normalize", "", "."},
      {"normalize", "./", "."},
      {"normalize", "//a", "/a"},
      {"normalize", "../../x/", "../../x/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " \"" + c.path + "\"");
    EXPECT_EQ(call(std::string("plugin:path|") + c.op, {{"path", c.path}}), success(c.expected));
  }

  const std::string cwd = std::filesystem::current_path().string();
  const std::string parent = std::filesystem::current_path().parent_path().string();
  using list = std::vector<std::string>;
  expect_replies({
      {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, success("b")},
      {"plugin:path|basename", {{"path", "/a/.txt"}, {"ext", ".txt"}}, success(".txt")},
      {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".md"}}, success("b.txt")},
      {"plugin:path|join", {{"paths", list{"a", "b", "c.txt"}}}, success("a/b/c.txt")},
      {"plugin:path|join", {{"paths", list{"/a/", "", "./b/", "../c"}}}, success("/a/c")},
      {"plugin:path|join", {{"paths", list{"a", "/b", "c/"}}}, success("/b/c/")},
      {"plugin:path|join", {{"paths", list{}}}, success(".")},
      {"plugin:path|resolve", {{"paths", list{"/a", "b/../c/"}}}, success("/a/c")},
      {"plugin:path|resolve", {{"paths", list{"x", "y"}}}, success(cwd + "/x/y")},
      {"plugin:path|resolve", {{"paths", list{".."}}}, success(parent)},
      {"plugin:path|resolve", {{"paths", list{}}}, success(cwd)},
      {"plugin:path|resolve", {{"paths", list{"/"}}}, success("/")},
  });
}

TEST_F(Services, PathArgumentsAreChecked) {
  expect_replies({
      {"plugin:path|basename",
       {},
       failure("invalid args `path` for command `basename`: command basename missing required key "
               "path")},
      {"plugin:path|dirname",
       {{"path", 5}},
       failure("invalid args `path` for command `dirname`: invalid type: integer `5`, expected a "
               "string")},
      {"plugin:path|basename",
       {{"path", "a"}, {"ext", false}},
       failure("invalid args `ext` for command `basename`: invalid type: boolean `false`, "
               "expected a string")},
      {"plugin:path|join",
       {{"paths", "a/b"}},
       failure("invalid args `paths` for command `join`: invalid type: string \"a/b\", expected a "
               "sequence of strings")},
      {"plugin:path|join",
       {{"paths", {"a", 1}}},
       failure("invalid args `paths` for command `join`: invalid type: integer `1`, expected a "
               "string in the sequence")},
  });
  EXPECT_EQ(send(R"({"cmd":"plugin:path|normalize","bytes":[97]})"),
            failure("invalid args `path` for command `normalize`: command normalize expected a "
                    "value for key path but the IPC call used a bytes payload"));
}

// With several arguments wrong, the call answers the error of the first one the command reads.
TEST_F(Services, ManyBadArgumentsAnswerTheFirstOneRead) {
  const std::string u32 = "expected an integer from 0 to 4294967295";
  expect_replies({
      {"plugin:event|listen",
       {{"event", "a b"}, {"handler", -1}, {"target", ""}},
       failure("invalid args `event` for command `listen`: Event name must include only "
               "alphanumeric characters, `-`, `/`, `:` and `_`.")},
      {"plugin:event|listen",
       {{"event", "e"}, {"handler", -1}, {"target", ""}},
       failure("invalid args `target` for command `listen`: the target label is empty")},
      {"plugin:event|emit_to",
       {{"event", "a b"}, {"target", ""}},
       failure("invalid args `target` for command `emit_to`: the target label is empty")},
      {"plugin:path|basename",
       {{"path", 5}, {"ext", false}},
       failure("invalid args `path` for command `basename`: invalid type: integer `5`, expected a "
               "string")},
      {"plugin:path|resolve_directory",
       {{"directory", 1}, {"path", "/abs"}},
       failure("invalid args `directory` for command `resolve_directory`: invalid type: integer "
               "`1`, expected a string")},
      {"plugin:path|join",
       {{"paths", {1, true}}},
       failure("invalid args `paths` for command `join`: invalid type: integer `1`, expected a "
               "string in the sequence")},
      {"plugin:image|new",
       {{"width", -1}, {"height", -2}, {"rgba", "x"}},
       failure("invalid args `width` for command `new`: invalid type: integer `-1`, " + u32)},
      {"plugin:image|new",
       {{"width", 1}, {"height", -2}, {"rgba", "x"}},
       failure("invalid args `height` for command `new`: invalid type: integer `-2`, " + u32)},
      {"plugin:window|monitor_from_point",
       {{"x", "a"}, {"y", "b"}},
       failure("invalid args `x` for command `monitor_from_point`: invalid type: string \"a\", "
               "expected a number")},
  });
}

TEST_F(Services, ResolvesNamedDirectories) {
#ifdef _WIN32
  GTEST_SKIP() << "path services follow the platform's rules; these cases are POSIX paths";
#endif
  expect_replies({
      {"plugin:path|resolve_directory", {{"directory", "home"}}, success("/home/ada")},
      {"plugin:path|resolve_directory",
       {{"directory", "app_data"}},
       success("/home/ada/.local/share/com.orvane.movra")},
      {"plugin:path|resolve_directory",
       {{"directory", "app_config"}, {"path", "a/../b.json"}},
       success("/home/ada/.config/com.orvane.movra/b.json")},
      {"plugin:path|resolve_directory",
       {{"directory", "app_log"}},
       success("/home/ada/.local/share/com.orvane.movra/logs")},
      {"plugin:path|resolve_directory",
       {{"directory", "cache"}, {"path", ""}},
       success("/home/ada/.cache")},
      {"plugin:path|resolve_directory",
       {{"directory", "desktop"}},
       failure("the folder \"desktop\" is not available on this system")},
      {"plugin:path|resolve_directory",
       {{"directory", "home"}, {"path", "/etc/passwd"}},
       failure("invalid args `path` for command `resolve_directory`: expected a relative path, "
               "got \"/etc/passwd\"")},
  });
  json unknown = call("plugin:path|resolve_directory", {{"directory", "Home"}});
  ASSERT_EQ(unknown["ok"], false);
  EXPECT_TRUE(unknown["error"].get<std::string>().starts_with(
      "invalid args `directory` for command `resolve_directory`: unknown directory \"Home\"; "
      "expected one of app_cache, app_config,"))
      << unknown;
}

TEST_F(Services, EmitReachesEveryListeningWindowOnce) {
  ASSERT_TRUE(engine->add_window("other", engine->windows["main"]));
  json a = call("plugin:event|listen", {{"event", "ping"}, {"handler", 11}});
  json b = call("plugin:event|listen", {{"event", "ping"}, {"handler", 12}});
  json c = call("plugin:event|listen", {{"event", "ping"}, {"handler", 13}, {"label", "other"}});
  call("plugin:event|listen", {{"event", "pong"}, {"handler", 14}});
  ASSERT_EQ(a["ok"], true);
  ASSERT_TRUE(a["value"].is_number_unsigned());
  EXPECT_NE(a["value"], b["value"]);

  EXPECT_EQ(call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}),
            success(nullptr));
  ASSERT_EQ(engine->pushes.size(), 2u);
  EXPECT_EQ(engine->pushes[0].first, "main");
  EXPECT_EQ(
      engine->pushes[0].second,
      (json{{"kind", "event"},
            {"event", "ping"},
            {"payload", {{"n", 1}}},
            {"listeners",
             {{{"id", a["value"]}, {"handler", 11}}, {{"id", b["value"]}, {"handler", 12}}}}}));
  EXPECT_EQ(engine->pushes[1].first, "other");
  EXPECT_EQ(engine->pushes[1].second["listeners"], (json{{{"id", c["value"]}, {"handler", 13}}}));

  // After unlisten, only the remaining listener hears it; a missing payload arrives as null.
  engine->pushes.clear();
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", a["value"]}}),
            success(nullptr));
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "pong"}, {"eventId", b["value"]}}),
            success(nullptr));  // wrong event: b stays
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", 999}}), success(nullptr));
  call("plugin:event|emit", {{"event", "ping"}});
  ASSERT_EQ(engine->pushes.size(), 2u);
  EXPECT_EQ(engine->pushes[0].second["listeners"], (json{{{"id", b["value"]}, {"handler", 12}}}));
  EXPECT_EQ(engine->pushes[0].second["payload"], nullptr);

  engine->pushes.clear();
  call("plugin:event|emit", {{"event", "nobody-listens"}, {"payload", 1}});
  EXPECT_TRUE(engine->pushes.empty());
}

TEST_F(Services, ListenersEndWithTheirPage) {
  ASSERT_TRUE(engine->add_window("other", engine->windows["main"]));
  call("plugin:event|listen", {{"event", "e"}, {"handler", 1}});
  json kept = call("plugin:event|listen", {{"event", "e"}, {"handler", 2}, {"label", "other"}});

  // The page of "main" is replaced (navigation or reload); the next page listens afresh.
  app->on_page_replaced("main");
  call("plugin:event|emit", {{"event", "e"}});
  ASSERT_EQ(engine->pushes.size(), 1u);
  EXPECT_EQ(engine->pushes[0].first, "other");
  EXPECT_EQ(engine->pushes[0].second["listeners"], (json{{{"id", kept["value"]}, {"handler", 2}}}));

  engine->pushes.clear();
  json fresh = call("plugin:event|listen", {{"event", "e"}, {"handler", 1}});
  call("plugin:event|emit_to", {{"target", "main"}, {"event", "e"}});
  ASSERT_EQ(engine->pushes.size(), 1u);
  EXPECT_EQ(engine->pushes[0].second["listeners"],
            (json{{{"id", fresh["value"]}, {"handler", 1}}}));
}

TEST_F(Services, EmitToReachesListenersOfThatTargetOnly) {
  ASSERT_TRUE(engine->add_window("other", engine->windows["main"]));
  json in_main = call("plugin:event|listen", {{"event", "e"}, {"handler", 1}});
  json in_other = call("plugin:event|listen", {{"event", "e"}, {"handler", 2}, {"label", "other"}});
  // A page of "main" that listens to what is addressed to "other".
  json watcher = call("plugin:event|listen", {{"event", "e"}, {"handler", 3}, {"target", "other"}});

  EXPECT_EQ(call("plugin:event|emit_to", {{"target", "other"}, {"event", "e"}, {"payload", "hi"}}),
            success(nullptr));
  ASSERT_EQ(engine->pushes.size(), 2u);
  EXPECT_EQ(engine->pushes[0].first, "main");
  EXPECT_EQ(engine->pushes[0].second["listeners"],
            (json{{{"id", watcher["value"]}, {"handler", 3}}}));
  EXPECT_EQ(engine->pushes[1].first, "other");
  EXPECT_EQ(engine->pushes[1].second["listeners"],
            (json{{{"id", in_other["value"]}, {"handler", 2}}}));
  EXPECT_EQ(engine->pushes[1].second["payload"], "hi");

  engine->pushes.clear();
  call("plugin:event|emit_to", {{"target", "main"}, {"event", "e"}});
  ASSERT_EQ(engine->pushes.size(), 1u);
  EXPECT_EQ(engine->pushes[0].second["listeners"],
            (json{{{"id", in_main["value"]}, {"handler", 1}}}));

  engine->pushes.clear();
  call("plugin:event|emit_to", {{"target", "nowhere"}, {"event", "e"}});
  EXPECT_TRUE(engine->pushes.empty());
}

TEST(NativeEvents, DragPayloads) {
  namespace ne = shell::native_events;
  const std::vector<std::string> paths = {"/tmp/a b.txt", "/home/ada/\xc3\xbc.png"};
  const json position = {{"x", 1800}, {"y", -3}};
  EXPECT_EQ(ne::drag_enter_payload(paths, {1800, -3}),
            (json{{"paths", paths}, {"position", position}}));
  EXPECT_EQ(ne::drag_over_payload({1800, -3}), (json{{"position", position}}));
  EXPECT_EQ(ne::drag_drop_payload({}, {0, 0}),
            (json{{"paths", json::array()}, {"position", {{"x", 0}, {"y", 0}}}}));
  EXPECT_EQ(ne::drag_leave_payload(), nullptr);
  for (std::string_view event : {ne::drag_enter, ne::drag_over, ne::drag_drop, ne::drag_leave}) {
    // Pages listen for them by these names, so the event service must accept them.
    EXPECT_TRUE(shell::valid_event_name(event)) << event;
    EXPECT_TRUE(ne::is_drag_event(event)) << event;
  }
  EXPECT_FALSE(ne::is_drag_event("movra://drag"));
}

TEST_F(Services, NativeEventsReachTheListenersOfTheirWindowOnly) {
  namespace ne = shell::native_events;
  ASSERT_TRUE(engine->add_window("other", engine->windows["main"]));
  json in_main = call("plugin:event|listen", {{"event", ne::drag_drop}, {"handler", 1}});
  call("plugin:event|listen", {{"event", ne::drag_enter}, {"handler", 2}});
  call("plugin:event|listen", {{"event", ne::drag_drop}, {"handler", 3}, {"label", "other"}});
  // A page of "other" that listens to what concerns "main".
  json watcher =
      call("plugin:event|listen",
           {{"event", ne::drag_drop}, {"handler", 4}, {"label", "other"}, {"target", "main"}});
  // A remote frame cannot listen at all.
  auto refused = engine->call(
      "main", "https://movra.orvane.com", "https://movra.orvane.com/chat.html",
      json{{"cmd", "plugin:event|listen"}, {"args", {{"event", ne::drag_drop}, {"handler", 5}}}}
          .dump());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(json::parse(refused[0]), failure("Command plugin:event|listen not allowed by ACL"));

  const json payload = ne::drag_drop_payload({"/tmp/a.txt"}, {12, 34});
  app->on_native_event("main", ne::drag_drop, payload);
  ASSERT_EQ(engine->pushes.size(), 2u);
  EXPECT_EQ(engine->pushes[0].first, "main");
  EXPECT_EQ(engine->pushes[0].second,
            (json{{"kind", "event"},
                  {"event", ne::drag_drop},
                  {"payload", payload},
                  {"listeners", {{{"id", in_main["value"]}, {"handler", 1}}}}}));
  EXPECT_EQ(engine->pushes[1].first, "other");
  EXPECT_EQ(engine->pushes[1].second["listeners"],
            (json{{{"id", watcher["value"]}, {"handler", 4}}}));

  // A window the program does not have, and the listeners of a page that has gone.
  engine->pushes.clear();
  app->on_native_event("nowhere", ne::drag_drop, payload);
  EXPECT_TRUE(engine->pushes.empty());
  app->on_page_replaced("main");
  app->on_native_event("main", ne::drag_drop, payload);
  ASSERT_EQ(engine->pushes.size(), 1u);
  EXPECT_EQ(engine->pushes[0].first, "other");
}

TEST(NativeEvents, DragEventsOfAWindowWithDragAndDropOffAreDropped) {
  namespace ne = shell::native_events;
  auto fake = std::make_unique<fake_engine>();
  fake_engine* engine = fake.get();
  ASSERT_TRUE(engine->add_window("main"));
  shell::context ctx = test_context();
  ctx.config.windows[0].drag_drop_enabled = false;
  auto app = shell::builder().build(std::move(ctx), std::move(fake));
  ASSERT_TRUE(app);
  for (std::string_view event : {ne::drag_enter, ne::drag_over, ne::drag_drop, ne::drag_leave,
                                 std::string_view("e2e/other")}) {
    json message = {{"cmd", "plugin:event|listen"}, {"args", {{"event", event}, {"handler", 1}}}};
    engine->call("main", "app://localhost", "app://localhost/index.html", message.dump());
  }
  for (const auto& [event, payload] :
       {std::pair{ne::drag_enter, ne::drag_enter_payload({"/a"}, {1, 2})},
        std::pair{ne::drag_over, ne::drag_over_payload({1, 2})},
        std::pair{ne::drag_drop, ne::drag_drop_payload({"/a"}, {1, 2})},
        std::pair{ne::drag_leave, ne::drag_leave_payload()}})
    (*app)->on_native_event("main", event, payload);
  EXPECT_TRUE(engine->pushes.empty());
  // Other native events of the window still go out.
  (*app)->on_native_event("main", "e2e/other", 1);
  ASSERT_EQ(engine->pushes.size(), 1u);
  EXPECT_EQ(engine->pushes[0].second["event"], "e2e/other");
}

TEST_F(Services, EventArgumentsAreChecked) {
  const auto bad_name = [](const char* cmd) {
    return failure(std::string("invalid args `event` for command `") + cmd +
                   "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and "
                   "`_`.");
  };
  for (const char* name : {"", "a b", "a.b", "caf\xc3\xa9", "a*", "new\nline"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call("plugin:event|listen", {{"event", name}, {"handler", 1}}), bad_name("listen"));
    EXPECT_EQ(call("plugin:event|emit", {{"event", name}}), bad_name("emit"));
  }
  EXPECT_EQ(call("plugin:event|listen", {{"event", "Az09-/:_"}, {"handler", 1}})["ok"], true);
  expect_replies({
      {"plugin:event|listen",
       {{"event", "e"}, {"handler", -1}},
       failure("invalid args `handler` for command `listen`: invalid type: integer `-1`, expected "
               "an integer from 0 to 9007199254740991")},
      {"plugin:event|listen",
       {{"event", "e"}, {"handler", 1}, {"target", ""}},
       failure("invalid args `target` for command `listen`: the target label is empty")},
      {"plugin:event|unlisten",
       {{"event", "e"}, {"eventId", "1"}},
       failure(
           "invalid args `eventId` for command `unlisten`: invalid type: string \"1\", expected an "
           "integer from 0 to 9007199254740991")},
      {"plugin:event|emit_to",
       {{"event", "e"}},
       failure("invalid args `target` for command `emit_to`: command emit_to missing required key "
               "target")},
  });
}

TEST_F(Services, WindowQueriesAnswerTheWindowState) {
  auto& main = engine->windows["main"];
  main.scale_factor = 1.5;
  main.maximized = true;
  main.focused = true;
  main.visible = true;
  main.minimizable = false;
  main.current_theme = shell::theme::dark;
  expect_replies({
      {"plugin:window|title", {}, success("Movra")},
      {"plugin:window|inner_position", {}, success({{"x", 100}, {"y", 50}})},
      {"plugin:window|inner_size", {}, success({{"width", 1200}, {"height", 820}})},
      {"plugin:window|outer_position", {}, success({{"x", 90}, {"y", 10}})},
      {"plugin:window|outer_size",
       {{"label", "main"}},
       success({{"width", 1220}, {"height", 870}})},
      {"plugin:window|scale_factor", {}, success(1.5)},
      {"plugin:window|theme", {}, success("dark")},
      {"plugin:window|is_maximized", {}, success(true)},
      {"plugin:window|is_minimized", {}, success(false)},
      {"plugin:window|is_focused", {}, success(true)},
      {"plugin:window|is_visible", {}, success(true)},
      {"plugin:window|is_minimizable", {}, success(false)},
      {"plugin:window|is_maximizable", {}, success(true)},
      {"plugin:window|is_fullscreen", {}, success(false)},
      {"plugin:window|is_always_on_top", {}, success(false)},
      {"plugin:window|is_enabled", {}, success(true)},
      {"plugin:window|get_all_windows", {}, success({"main"})},
      {"plugin:window|activity_name", {}, success(nullptr)},
      {"plugin:window|scene_identifier", {}, success(nullptr)},
      {"plugin:window|title", {{"label", "nope"}}, failure("window \"nope\" not found")},
      {"plugin:window|is_closable", {{"label", "nope"}}, failure("window \"nope\" not found")},
      {"plugin:window|title",
       {{"label", 1}},
       failure("invalid args `label` for command `title`: invalid type: integer `1`, expected a "
               "string")},
      {"plugin:window|cursor_position", {}, failure("the cursor position is not available")},
      {"plugin:window|primary_monitor", {}, success(nullptr)},
      {"plugin:window|current_monitor", {}, success(nullptr)},
      {"plugin:window|available_monitors", {}, success(json::array())},
  });
  main.current_theme.reset();
  EXPECT_EQ(call("plugin:window|theme"), success(nullptr));
}

TEST_F(Services, MonitorsAndCursor) {
  engine->screens = {
      {"Left", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1.0},
      {"", {1920, -200, 2560, 1440}, {1920, -200, 2560, 1400}, 2.0},
  };
  engine->primary = 0;
  engine->window_screen["main"] = 1;
  engine->cursor = std::pair{2000.0, 15.5};
  const json left = {
      {"name", "Left"},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"position", {{"x", 0}, {"y", 0}}},
      {"workArea",
       {{"position", {{"x", 0}, {"y", 32}}}, {"size", {{"width", 1920}, {"height", 1048}}}}},
      {"scaleFactor", 1.0}};
  const json right = {
      {"name", nullptr},
      {"size", {{"width", 2560}, {"height", 1440}}},
      {"position", {{"x", 1920}, {"y", -200}}},
      {"workArea",
       {{"position", {{"x", 1920}, {"y", -200}}}, {"size", {{"width", 2560}, {"height", 1400}}}}},
      {"scaleFactor", 2.0}};
  expect_replies({
      {"plugin:window|primary_monitor", {}, success(left)},
      {"plugin:window|current_monitor", {}, success(right)},
      {"plugin:window|available_monitors", {}, success({left, right})},
      {"plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}}, success(left)},
      {"plugin:window|monitor_from_point", {{"x", 1919.5}, {"y", 1079}}, success(left)},
      {"plugin:window|monitor_from_point", {{"x", 1920}, {"y", -200}}, success(right)},
      {"plugin:window|monitor_from_point", {{"x", 1920}, {"y", 1240}}, success(nullptr)},
      {"plugin:window|monitor_from_point", {{"x", -1}, {"y", 0}}, success(nullptr)},
      {"plugin:window|monitor_from_point",
       {{"x", 1}},
       failure("invalid args `y` for command `monitor_from_point`: command monitor_from_point "
               "missing required key y")},
      {"plugin:window|cursor_position", {}, success({{"x", 2000.0}, {"y", 15.5}})},
      {"plugin:window|current_monitor", {{"label", "gone"}}, failure("window \"gone\" not found")},
  });
}

TEST_F(Services, TogglesAndWebviews) {
  expect_replies({
      {"plugin:window|internal_toggle_maximize", {}, success(nullptr)},
      {"plugin:window|internal_toggle_maximize",
       {{"label", "x"}},
       failure("window \"x\" not found")},
      {"plugin:webview|internal_toggle_devtools", {}, success(nullptr)},
      {"plugin:webview|get_all_webviews",
       {},
       success({{{"label", "main"}, {"windowLabel", "main"}}})},
      {"plugin:webview|webview_position", {}, success({{"x", 0}, {"y", 0}})},
      {"plugin:webview|webview_size", {}, success({{"width", 1200}, {"height", 820}})},
      {"plugin:webview|webview_size", {{"label", "x"}}, failure("window \"x\" not found")},
  });
  EXPECT_EQ(engine->toggled, (std::vector<std::string>{"maximize:main", "devtools:main"}));
  engine->devtools_enabled = false;
  EXPECT_EQ(call("plugin:webview|internal_toggle_devtools"),
            failure("developer tools are not enabled for this window"));
}

// A 2 x 1 RGBA picture: opaque red, then half-transparent green.
const std::vector<int> rgba_png = {
    0x89, 0x50, 0x4e, 0x47, 0xd,  0xa,  0x1a, 0xa,  0x0,  0x0,  0x0,  0xd,  0x49, 0x48, 0x44,
    0x52, 0x0,  0x0,  0x0,  0x2,  0x0,  0x0,  0x0,  0x1,  0x8,  0x6,  0x0,  0x0,  0x0,  0xf4,
    0x22, 0x7f, 0x8a, 0x0,  0x0,  0x0,  0xf,  0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xf0, 0x1f, 0x8,  0x1b, 0x0,  0x10, 0x79, 0x3,  0x7e, 0x7d, 0x63, 0xce, 0xd7,
    0x0,  0x0,  0x0,  0x0,  0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// A 1 x 2 grayscale picture: black above white.
const std::vector<int> gray_png = {
    0x89, 0x50, 0x4e, 0x47, 0xd,  0xa,  0x1a, 0xa,  0x0,  0x0,  0x0,  0xd,  0x49, 0x48,
    0x44, 0x52, 0x0,  0x0,  0x0,  0x1,  0x0,  0x0,  0x0,  0x2,  0x8,  0x0,  0x0,  0x0,
    0x0,  0xbc, 0xea, 0xe9, 0xfb, 0x0,  0x0,  0x0,  0xc,  0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x60, 0x60, 0xf8, 0xf,  0x0,  0x1,  0x3,  0x1,  0x0,  0x8,  0x89, 0xc2,
    0xec, 0x0,  0x0,  0x0,  0x0,  0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// A valid header that claims 100000 x 100000 pixels.
const std::vector<int> huge_png = {
    0x89, 0x50, 0x4e, 0x47, 0xd,  0xa,  0x1a, 0xa,  0x0,  0x0,  0x0,  0xd,  0x49, 0x48,
    0x44, 0x52, 0x0,  0x1,  0x86, 0xa0, 0x0,  0x1,  0x86, 0xa0, 0x8,  0x6,  0x0,  0x0,
    0x0,  0xa8, 0x52, 0xb,  0xc8, 0x0,  0x0,  0x0,  0x9,  0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x0,  0x0,  0x0,  0x1,  0x0,  0x1,  0x5e, 0xff, 0x7d, 0xf9, 0x0,  0x0,
    0x0,  0x0,  0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST_F(Services, ImagesLiveInTheResourceTable) {
  EXPECT_EQ(call("plugin:resources|close", {{"rid", 5}}), failure("resource id 5 is invalid"));
  EXPECT_EQ(call("plugin:image|size", {{"rid", 5}}), failure("resource id 5 is invalid"));

  const std::vector<int> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  json made = call("plugin:image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
  ASSERT_EQ(made["ok"], true) << made;
  json rid = made["value"];
  json other = call("plugin:image|new", {{"rgba", json::array()}, {"width", 0}, {"height", 7}});
  ASSERT_EQ(other["ok"], true) << other;
  EXPECT_NE(other["value"], rid);

  expect_replies({
      {"plugin:image|size", {{"rid", rid}}, success({{"width", 2}, {"height", 1}})},
      {"plugin:image|rgba", {{"rid", rid}}, success(pixels)},
      {"plugin:image|size", {{"rid", other["value"]}}, success({{"width", 0}, {"height", 7}})},
      {"plugin:resources|close", {{"rid", rid}}, success(nullptr)},
      {"plugin:image|rgba", {{"rid", rid}}, failure("resource id " + rid.dump() + " is invalid")},
      {"plugin:resources|close",
       {{"rid", rid}},
       failure("resource id " + rid.dump() + " is invalid")},
      {"plugin:image|size", {{"rid", other["value"]}}, success({{"width", 0}, {"height", 7}})},
  });

  // Objects end with the page that made them, not with another window's page.
  app->on_page_replaced("other");
  EXPECT_EQ(call("plugin:image|size", {{"rid", other["value"]}}),
            success({{"width", 0}, {"height", 7}}));
  app->on_page_replaced("main");
  EXPECT_EQ(call("plugin:image|size", {{"rid", other["value"]}}),
            failure("resource id " + other["value"].dump() + " is invalid"));
}

TEST_F(Services, NewImageChecksItsPixels) {
  expect_replies({
      {"plugin:image|new",
       {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
       failure("invalid args `rgba` for command `new`: expected 1 x 1 x 4 bytes, got 3")},
      {"plugin:image|new",
       {{"rgba", {1, 2, 3, 4}}, {"width", 4294967295u}, {"height", 4294967295u}},
       failure("invalid args `rgba` for command `new`: expected 4294967295 x 4294967295 x 4 bytes, "
               "got 4")},
      {"plugin:image|new",
       {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
       failure("invalid args `rgba` for command `new`: invalid type: integer `256`, expected a "
               "byte (0 to 255)")},
      {"plugin:image|new",
       {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 4294967296u}},
       failure("invalid args `height` for command `new`: invalid type: integer `4294967296`, "
               "expected an integer from 0 to 4294967295")},
      {"plugin:resources|close",
       {{"rid", -1}},
       failure("invalid args `rid` for command `close`: invalid type: integer `-1`, expected an "
               "integer from 0 to 4294967295")},
  });
}

TEST_F(Services, DecodesPngIntoRgba) {
  json rid = call("plugin:image|from_bytes", {{"bytes", rgba_png}})["value"];
  EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}), success({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(call("plugin:image|rgba", {{"rid", rid}}), success({255, 0, 0, 255, 0, 255, 0, 128}));

  // The same bytes as a binary body.
  json raw = send(json{{"cmd", "plugin:image|from_bytes"}, {"bytes", gray_png}}.dump());
  ASSERT_EQ(raw["ok"], true) << raw;
  EXPECT_EQ(call("plugin:image|rgba", {{"rid", raw["value"]}}),
            success({0, 0, 0, 255, 255, 255, 255, 255}));

  json icon = call("plugin:image|from_path", {{"path", SERVICES_TEST_ICON}});
  ASSERT_EQ(icon["ok"], true) << icon;
  EXPECT_EQ(call("plugin:image|size", {{"rid", icon["value"]}}),
            success({{"width", 32}, {"height", 32}}));
}

TEST_F(Services, RefusesBadPngData) {
  std::vector<int> truncated(rgba_png.begin(), rgba_png.begin() + 40);
  expect_replies({
      {"plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}, failure("not a PNG image")},
      {"plugin:image|from_bytes",
       {{"bytes", huge_png}},
       failure("the PNG image is too large (100000 x 100000 pixels)")},
      {"plugin:image|from_path",
       {{"path", "/no/such/file.png"}},
       failure("cannot read \"/no/such/file.png\": No such file or directory")},
      {"plugin:image|from_path", {{"path", SERVICES_TEST_SOURCE}}, failure("not a PNG image")},
  });
  json cut = call("plugin:image|from_bytes", {{"bytes", truncated}});
  ASSERT_EQ(cut["ok"], false);
  EXPECT_TRUE(cut["error"].get<std::string>().starts_with("cannot decode the PNG image: ")) << cut;
}

}  // namespace
