#include "shell/core/unread.hh"

#include <gtest/gtest.h>

#include "tests/unit/fake_engine.hh"

namespace {

using shell::unread_badge;

struct title_case {
  const char* title;
  unread_badge expected;
};

TEST(UnreadTitle, CountsOnlyABracketedNumberAtTheStart) {
  const title_case cases[] = {
      {"(3) Chat", unread_badge::number(3)},
      {"[3] Chat", unread_badge::number(3)},
      {"(99+) Chat", unread_badge::number(99, true)},
      {"(12)", unread_badge::number(12)},
      {"(007) Chat", unread_badge::number(7)},
      {"(0) Chat", {}},
      {"Chat", {}},
      {"", {}},
      {"Chat (3)", {}},
      {" (3) Chat", {}},
      {"(3)Chat", {}},
      {"(3] Chat", {}},
      {"[3) Chat", {}},
      {"() Chat", {}},
      {"(+) Chat", {}},
      {"(+3) Chat", {}},
      {"(-3) Chat", {}},
      {"(3.5) Chat", {}},
      {"(1,234) Chat", {}},
      {"(3 new) Chat", {}},
      {"(3", {}},
      {"(99999999999999999999) Chat", {}},
      {"(9007199254740992) Chat", {}},
      {"(9007199254740991) Chat", unread_badge::number(9007199254740991)},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::unread_in_title(c.title), c.expected) << c.title;
}

TEST(UnreadTitle, TheWindowShowsOnlyTheCount) {
  EXPECT_EQ(shell::unread_title({}, "Movra"), "Movra");
  EXPECT_EQ(shell::unread_title(unread_badge::mark(), "Movra"), "\u2022 Movra");
  EXPECT_EQ(shell::unread_title(unread_badge::number(3), "Movra"), "(3) Movra");
  EXPECT_EQ(shell::unread_title(unread_badge::number(99, true), "Movra"), "(99+) Movra");
}

TEST(UnreadTexts, DescriptionAndIconText) {
  struct text_case {
    unread_badge badge;
    const char* description;
    const char* icon;
  };
  const text_case cases[] = {
      {{}, "", ""},
      {unread_badge::mark(), "Unread messages", ""},
      {unread_badge::number(1), "1 unread message", "1"},
      {unread_badge::number(9), "9 unread messages", "9"},
      {unread_badge::number(10), "10 unread messages", "9+"},
      {unread_badge::number(9, true), "9+ unread messages", "9+"},
      {unread_badge::number(99, true), "99+ unread messages", "9+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::unread_description(c.badge), c.description);
    EXPECT_EQ(shell::unread_icon_text(c.badge), c.icon);
  }
}

TEST(UnreadTotal, SumsNumbersAndShowsAMarkOnlyWithoutOne) {
  EXPECT_EQ(shell::unread_total({}), unread_badge{});
  EXPECT_EQ(shell::unread_total({unread_badge::mark(), {}}), unread_badge::mark());
  EXPECT_EQ(shell::unread_total({unread_badge::mark(), unread_badge::number(2)}),
            unread_badge::number(2));
  EXPECT_EQ(shell::unread_total({unread_badge::number(2), unread_badge::number(99, true)}),
            unread_badge::number(101, true));
  EXPECT_EQ(shell::unread_total({unread_badge::number(9007199254740991), unread_badge::number(5)}),
            unread_badge::number(9007199254740991));
}

TEST(UnreadRose, OnlyMoreToReadAsksForAttention) {
  EXPECT_TRUE(shell::unread_rose({}, unread_badge::number(1)));
  EXPECT_TRUE(shell::unread_rose({}, unread_badge::mark()));
  EXPECT_TRUE(shell::unread_rose(unread_badge::number(2), unread_badge::number(3)));
  EXPECT_TRUE(shell::unread_rose(unread_badge::mark(), unread_badge::number(1)));
  EXPECT_FALSE(shell::unread_rose(unread_badge::number(3), unread_badge::number(2)));
  EXPECT_FALSE(shell::unread_rose(unread_badge::number(3), {}));
  EXPECT_FALSE(shell::unread_rose(unread_badge::number(1), unread_badge::mark()));
}

TEST(PageSignal, ReadsOnlyWhatThePageScriptsSend) {
  using kind = shell::page_signal::kind;
  auto mark = shell::read_page_signal("badge");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->what, kind::badge);
  EXPECT_EQ(mark->badge, unread_badge::mark());
  auto three = shell::read_page_signal("badge 3");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->badge, unread_badge::number(3));
  auto cleared = shell::read_page_signal("badge 0");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->badge, unread_badge{});
  auto ask = shell::read_page_signal("notification-permission");
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->what, kind::notification_permission);
  for (const char* bad : {"", "badge ", "badge -1", "badge 3 ", "badge x", "badges 3", "badge 1.5",
                          "badge 9007199254740992", "notification-permissions"})
    EXPECT_FALSE(shell::read_page_signal(bad)) << bad;
}

class UnreadWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(engine.add_window("main")); }
  shell::window_base& main() { return *engine.window_named("main"); }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& [label, change] : engine.unread_shown) out.push_back(change.title);
    return out;
  }
  testing_support::fake_engine engine;
};

TEST_F(UnreadWindow, TheTitleCountsUntilTheBadgingApiIsUsed) {
  engine.unread_title_changed(main(), "(2) Chat");
  engine.unread_title_changed(main(), "(2) Chat - typing");
  engine.unread_badge_called(main(), unread_badge::number(5));
  engine.unread_title_changed(main(), "(7) Chat");
  engine.unread_title_changed(main(), "Chat");
  engine.unread_badge_called(main(), unread_badge::mark());
  engine.unread_badge_called(main(), {});
  EXPECT_EQ(titles(),
            (std::vector<std::string>{"(2) Movra", "(5) Movra", "\u2022 Movra", "Movra"}));
}

TEST_F(UnreadWindow, ANewDocumentStartsWithoutACountAndMayUseItsTitleAgain) {
  engine.unread_badge_called(main(), unread_badge::number(4));
  engine.unread_new_document(main());
  engine.unread_new_document(main());
  engine.unread_title_changed(main(), "[1] Chat");
  EXPECT_EQ(titles(), (std::vector<std::string>{"(4) Movra", "Movra", "(1) Movra"}));
}

TEST_F(UnreadWindow, AttentionOnlyWhenTheCountRises) {
  engine.unread_badge_called(main(), unread_badge::number(1));
  engine.unread_badge_called(main(), unread_badge::number(3));
  engine.unread_badge_called(main(), unread_badge::number(2));
  engine.unread_badge_called(main(), {});
  std::vector<bool> rose;
  for (const auto& [label, change] : engine.unread_shown) rose.push_back(change.rose);
  EXPECT_EQ(rose, (std::vector<bool>{true, true, false, false}));
}

TEST_F(UnreadWindow, TheProgramCountIsEveryWindowsTogether) {
  ASSERT_TRUE(engine.add_window("other", {}, "Other"));
  engine.unread_badge_called(main(), unread_badge::number(2));
  engine.unread_title_changed(*engine.window_named("other"), "(3) Other chat");
  ASSERT_EQ(engine.unread_shown.size(), 2u);
  const auto& [label, change] = engine.unread_shown.back();
  EXPECT_EQ(label, "other");
  EXPECT_EQ(change.title, "(3) Other");
  EXPECT_EQ(change.window, unread_badge::number(3));
  EXPECT_EQ(change.program, unread_badge::number(5));
  EXPECT_EQ(engine.unread_program(), unread_badge::number(5));
}

}  // namespace
