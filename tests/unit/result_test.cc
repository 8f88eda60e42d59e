// The error helpers: several results taken together, and one result per item.
#include "shell/base/result.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::result;

result<int> ok(int v) {
  return v;
}
result<int> bad(std::string text) {
  return shell::fail(shell::errc::invalid_argument, std::move(text));
}

TEST(Results, AllAnswersTheFirstErrorInArgumentOrder) {
  bool called = false;
  auto failed = shell::all(ok(1), bad("second"), bad("third")).transform([&](int, int, int) {
    called = true;
    return 0;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "second");
  EXPECT_EQ(failed.error().code, shell::errc::invalid_argument);
  EXPECT_FALSE(called);

  auto digits = shell::all(ok(1), ok(2), ok(3)).transform([](int a, int b, int c) {
    return a * 100 + b * 10 + c;
  });
  ASSERT_TRUE(digits);
  EXPECT_EQ(*digits, 123);
}

TEST(Results, CollectStopsAtTheFirstFailingItem) {
  std::vector<int> seen;
  auto twice = [&](int v) -> result<int> {
    seen.push_back(v);
    if (v < 0) return bad("negative " + std::to_string(v));
    return v * 2;
  };
  auto all_good = shell::collect(std::vector{1, 2, 3}, twice);
  ASSERT_TRUE(all_good);
  EXPECT_EQ(*all_good, (std::vector{2, 4, 6}));

  seen.clear();
  auto failed = shell::collect(std::vector{1, -2, -3, 4}, twice);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "negative -2");
  EXPECT_EQ(seen, (std::vector{1, -2}));
}

}  // namespace
