/*
 * Drives the settings commands against a fake engine and a temporary folder, then checks how a
 * saved window place is fitted to the monitors. The fixture makes each command synchronous: it
 * sends a request, lets the engine settle and returns the captured reply. Tests compare that reply
 * with the fake engine's state and the files on disk. Building the settings again over the same
 * folder plays a restart, in which the engine keeps its state and the preferences are read anew.
 */
#include "shell/core/settings.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/core/window_place.hh"
#include "tests/unit/fake_engine.hh"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::window_place;

// The defaults describe a failure with a null value, which is what a command that never replied
// yields.
struct answer {
  bool ok = false;
  json value;
};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/movra-settings-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    // The start at sign-in goes to $XDG_CONFIG_HOME/autostart.
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ASSERT_TRUE(engine.add_window("main"));
    make();
  }
  void TearDown() override { fs::remove_all(folder); }

  // The new object loads its preferences before the assignment destroys the old one. A value
  // therefore survives only if it was written when it was set, not on destruction.
  void make() {
    settings = std::make_unique<shell::user_settings>(
        engine, shell::load_preferences(folder), "main",
        shell::platform::autostart_entry{"com.orvane.movra", "Movra", "/opt/movra dir/movra"});
  }

  answer call(const std::string& name, json args = json::object()) {
    // Shared with the reply callback, so the slot stays valid however long a handle is kept.
    auto got = std::make_shared<std::optional<answer>>();
    shell::command_request request{name,
                                   std::move(args),
                                   shell::reply_handle(name,
                                                       [got](bool ok, json value) {
                                                         *got = answer{ok, std::move(value)};
                                                       }),
                                   {}};
    // True means only that the command belongs to the settings; whether it succeeded comes in the
    // reply's ok flag.
    EXPECT_TRUE(settings->handle(request)) << name;
    // Drops this request's own handle, so that it plays no part while the engine settles.
    request.reply = {};
    engine.settle();
    EXPECT_TRUE(got->has_value()) << name << " answered";
    // A missing reply has already failed the test above; the default answer lets it go on without
    // reading an empty optional.
    return got->value_or(answer{});
  }

  // A missing file gives an empty string, not an error.
  std::string stored() const {
    std::ifstream in(folder / "preferences.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path folder;
  testing_support::fake_engine engine;
  // Declared after the engine it is built with, so it is destroyed first.
  std::unique_ptr<shell::user_settings> settings;
};

TEST_F(Settings, EachSettingAppliesAtOnceAndIsKept) {
  auto zoom = call("settings_set", {{"name", "zoom"}, {"value", 1.25}});
  ASSERT_TRUE(zoom.ok) << zoom.value;
  EXPECT_EQ(engine.zoom["main"], 1.25);
  EXPECT_TRUE(call("settings_set", {{"name", "background"}, {"value", true}}).ok);
  EXPECT_TRUE(engine.background_on);
  auto start = call("settings_set", {{"name", "autostart"}, {"value", true}});
  ASSERT_TRUE(start.ok) << start.value;
  EXPECT_EQ(start.value["autostart"], true);
  EXPECT_TRUE(fs::exists(folder / "config/autostart/com.orvane.movra.desktop"));

  make();  // the next start reads them back
  auto view = call("settings_get");
  EXPECT_EQ(view.value["zoom"], 1.25);
  EXPECT_EQ(view.value["background"], true);
  EXPECT_EQ(view.value["autostart"], true);
  EXPECT_EQ(view.value["damaged"], nullptr);

  // Removed by hand: off.
  fs::remove(folder / "config/autostart/com.orvane.movra.desktop");
  // There is no make() in between: the same object changes its answer, so autostart follows the
  // entry on disk and not a remembered value.
  EXPECT_EQ(call("settings_get").value["autostart"], false);
}

TEST_F(Settings, BadValuesAreRefusedAndNothingIsStored) {
  // Puts a real document on disk first; without it the comparison at the end could match two empty
  // strings.
  ASSERT_TRUE(call("settings_set", {{"name", "zoom"}, {"value", 1.5}}).ok);
  const std::string before = stored();
  struct bad_case {
    json args;
    const char* error;
  };
  // A number outside the accepted list fails like a wrong type does. "window" is a key in the
  // stored file, yet it cannot be set by name.
  const bad_case cases[] = {
      {{{"name", "zoom"}, {"value", 3}}, "\"zoom\" must be one of"},
      {{{"name", "background"}, {"value", "yes"}}, "\"background\" must be true or false"},
      {{{"name", "theme"}, {"value", "dark"}}, "unknown setting \"theme\""},
      {{{"name", "window"}, {"value", json::object()}}, "unknown setting \"window\""},
      {{{"value", true}}, "missing required key name"},
      {{{"name", 5}}, "invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    auto got = call("settings_set", c.args);
    EXPECT_FALSE(got.ok) << c.args;
    EXPECT_NE(got.value.get<std::string>().find(c.error), std::string::npos) << got.value;
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(engine.zoom["main"], 1.5);
}

TEST_F(Settings, BackgroundWithoutATrayIsRefusedWithTheReason) {
  engine.tray = {false, "no tray icon host is running"};
  auto got = call("settings_set", {{"name", "background"}, {"value", true}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, "no tray icon host is running");
  auto view = call("settings_get").value;
  EXPECT_EQ(view["background"], false);
  EXPECT_EQ(view["background_available"], false);
  EXPECT_EQ(view["background_reason"], "no tray icon host is running");
  // The refusal comes before any write: even the file itself is not created.
  EXPECT_FALSE(fs::exists(folder / "preferences.json"));
}

TEST_F(Settings, SitePermissionsAreListedAndForgotten) {
  engine.stored_answers = {{"https://chat.example", "camera", shell::site_answer::block},
                           {"https://chat.example", "notifications", shell::site_answer::allow}};
  EXPECT_EQ(call("site_permissions_list").value,
            json::parse(R"([{"origin": "https://chat.example", "permission": "camera",
                              "answer": "block"},
                             {"origin": "https://chat.example", "permission": "notifications",
                              "answer": "allow"}])"));
  EXPECT_TRUE(
      call("site_permission_forget", {{"origin", "https://chat.example"}, {"permission", "camera"}})
          .ok);
  EXPECT_EQ(call("site_permissions_list").value.size(), 1u);
  // A malformed origin, a malformed permission name and a missing key, in that order. None may
  // remove the one answer left.
  for (const json& bad : {json{{"origin", "not a site"}, {"permission", "camera"}},
                          json{{"origin", "https://chat.example"}, {"permission", "Camera!"}},
                          json{{"origin", "https://chat.example"}}})
    EXPECT_FALSE(call("site_permission_forget", bad).ok) << bad;
  EXPECT_EQ(engine.stored_answers.size(), 1u);
}

TEST_F(Settings, ClearSiteDataAndTheMainWindowsPlace) {
  EXPECT_TRUE(call("clear_site_data").ok);
  EXPECT_EQ(engine.data_cleared, 1);
  settings->window_left("main", window_place{10, 20, 900, 700, true});
  // Not the label given to make(), so this place must not replace the main window's.
  settings->window_left("settings", window_place{0, 0, 560, 640, false});
  settings->window_left("main", std::nullopt);  // fullscreen: the last place is kept
  EXPECT_EQ(json::parse(stored())["window"],
            json::parse(R"({"x": 10, "y": 20, "width": 900, "height": 700, "maximized": true})"));
  // The reply handle is left empty, as a command that is turned down is not answered here.
  shell::command_request other{"greet", json::object(), {}, {}};
  EXPECT_FALSE(settings->handle(other)) << "the app's other commands are not the settings'";
}

TEST_F(Settings, ADamagedFileIsReported) {
  // The temporary stream closes at the end of this statement, so the text is on disk before make()
  // reads it.
  std::ofstream(folder / "preferences.json") << "{\"zoom\": ";
  make();
  auto view = call("settings_get").value;
  EXPECT_EQ(view["damaged"], "not a JSON document");
  // Nothing is salvaged from the cut-off document; zoom falls back to its default.
  EXPECT_EQ(view["zoom"], 1.0);
  EXPECT_TRUE(fs::exists(folder / "preferences.json.damaged"));
}

// The work area equals the full bounds, so no case here reserves room for a panel.
shell::monitor_info screen(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w,
                           std::uint32_t h, double scale = 1.0) {
  shell::monitor_info m;
  m.name = std::move(name);
  m.bounds = {x, y, w, h};
  m.work_area = {x, y, w, h};
  m.scale_factor = scale;
  return m;
}

TEST(WindowPlace, APlaceOffEveryMonitorIsPulledBackAndTooLargeIsReduced) {
  const auto left = screen("left", 0, 0, 1920, 1080);
  const auto right = screen("right", 1920, 0, 1280, 1024);
  const auto hidpi = screen("hidpi", 0, 0, 2560, 1600, 2.0);  // 1280 x 800 logical
  struct place_case {
    const char* what;
    window_place saved;
    std::vector<shell::monitor_info> monitors;
    window_place expected;
  };
  // With only the left monitor, x 2000 becomes 1920 - 800 = 1120 while y 50 already fits and
  // stays. At x 1850, 70 pixels of title bar still show and the place is kept; at 1900 only 20 do,
  // so the whole window is pulled in. At -790 just 10 show, giving x 0. The scaled monitor is 1280
  // x 800 logical: height 820 shrinks to 800, which forces y 0, and x becomes 1280 - 1200 = 80.
  const place_case cases[] = {
      {"on a monitor: kept", {100, 100, 1200, 820, false}, {left, right}, {100, 100, 1200, 820}},
      {"on the second monitor: kept",
       {2000, 50, 800, 600, true},
       {left, right},
       {2000, 50, 800, 600, true}},
      {"its monitor gone: pulled onto the nearest",
       {2000, 50, 800, 600, false},
       {left},
       {1120, 50, 800, 600}},
      {"above every monitor", {100, -900, 800, 600, false}, {left}, {100, 0, 800, 600}},
      {"title bar reachable: kept", {1850, 10, 800, 600}, {left}, {1850, 10, 800, 600}},
      {"too little of the title bar", {1900, 10, 800, 600}, {left}, {1120, 10, 800, 600}},
      {"title bar off the left edge", {-790, 10, 800, 600}, {left}, {0, 10, 800, 600}},
      {"larger than the monitor", {0, 0, 3000, 2000, false}, {left}, {0, 0, 1920, 1080}},
      {"scaled monitor, logical pixels", {1500, 900, 1200, 820}, {hidpi}, {80, 0, 1200, 800}},
      {"no monitors known: kept", {5000, 5000, 800, 600}, {}, {5000, 5000, 800, 600}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::fit_to_monitors(c.saved, c.monitors, std::nullopt), c.expected) << c.what;
}

}  // namespace
