#include "shell/core/preferences.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::preferences;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(Preferences, ReadsWhatItWritesAndKeepsUnknownMembers) {
  struct doc_case {
    const char* text;
    const char* error;  // nullptr: read
  };
  const doc_case cases[] = {
      {"", nullptr},
      {" \n", nullptr},
      {"{}", nullptr},
      {R"({"background": true, "autostart": false, "zoom": 1.25})", nullptr},
      {R"({"zoom": 0.6700000001})", nullptr},
      {R"({"window": {"x": -20, "y": 30, "width": 900, "height": 700, "maximized": true}})",
       nullptr},
      {R"({"window": {"x": 0, "y": 0, "width": 900, "height": 700}})", nullptr},
      {R"({"later": {"nested": [1, 2]}, "zoom": 2})", nullptr},
      {"[]", "not a JSON object"},
      {"{", "not a JSON document"},
      {R"({"background": "yes"})", "\"background\" must be true or false"},
      {R"({"autostart": 1})", "\"autostart\" must be true or false"},
      {R"({"zoom": 3})", "\"zoom\" must be one of"},
      {R"({"zoom": "1"})", "\"zoom\" must be one of"},
      {R"({"window": {"x": 0, "y": 0, "width": 0, "height": 700}})", "\"window\" must be"},
      {R"({"window": {"x": 0.5, "y": 0, "width": 10, "height": 10}})", "\"window\" must be"},
      {R"({"window": {"x": 0, "y": 0, "width": 10}})", "\"window\" must be"},
      {R"({"window": {"x": 4294967296, "y": 0, "width": 10, "height": 10}})", "\"window\" must be"},
      {R"({"window": []})", "\"window\" must be"},
  };
  for (const auto& c : cases) {
    auto read_back = preferences::parse(c.text);
    if (c.error) {
      ASSERT_FALSE(read_back) << c.text;
      EXPECT_NE(read_back.error().message.find(c.error), std::string::npos)
          << c.text << ": " << read_back.error().message;
      continue;
    }
    ASSERT_TRUE(read_back) << c.text << ": " << read_back.error().message;
    auto again = preferences::parse(read_back->serialise());
    ASSERT_TRUE(again) << c.text;
    EXPECT_EQ(again->serialise(), read_back->serialise()) << c.text;
  }
  auto kept = preferences::parse(R"({"later": {"nested": [1, 2]}, "zoom": 2})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(json::parse(kept->serialise())["later"], json::parse(R"({"nested": [1, 2]})"));
  EXPECT_EQ(kept->zoom, 2.0);
}

TEST(Preferences, SettingsAreCheckedAndABadOneChangesNothing) {
  preferences p;
  EXPECT_TRUE(p.set("background", true));
  EXPECT_TRUE(p.set("zoom", 1.5));
  for (auto [name, value] : {std::pair{"zoom", json(0.3)}, std::pair{"zoom", json("big")},
                             std::pair{"autostart", json(nullptr)},
                             std::pair{"window", json::object()}, std::pair{"theme", json("dark")}})
    EXPECT_FALSE(p.set(name, value)) << name;
  EXPECT_EQ(p.settings(), json::parse(R"({"background": true, "autostart": false, "zoom": 1.5})"));
}

class PreferencesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/movra-preferences-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

TEST_F(PreferencesFile, MissingIsTheDefaultsAndASaveIsReadBack) {
  auto loaded = shell::load_preferences(folder);
  ASSERT_TRUE(loaded.file);
  EXPECT_FALSE(loaded.damaged);
  EXPECT_EQ(loaded.values.serialise(), preferences{}.serialise());
  loaded.values.autostart = true;
  ASSERT_TRUE(shell::save_preferences(*loaded.file, loaded.values));
  EXPECT_TRUE(shell::load_preferences(folder).values.autostart);
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename(), "preferences.json") << "no temporary file is left";
}

TEST_F(PreferencesFile, ADamagedFileIsKeptAsideNeverOverwritten) {
  const fs::path file = folder / "preferences.json";
  write(file, "{\"zoom\": 9");
  write(folder / "preferences.json.damaged", "older");
  auto loaded = shell::load_preferences(folder);
  ASSERT_TRUE(loaded.damaged);
  EXPECT_EQ(*loaded.damaged, "not a JSON document");
  ASSERT_TRUE(loaded.file);
  EXPECT_EQ(read(folder / "preferences.json.damaged"), "older");
  EXPECT_EQ(read(folder / "preferences.json.damaged-2"), "{\"zoom\": 9");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(loaded.values.serialise(), preferences{}.serialise());
}

}  // namespace
