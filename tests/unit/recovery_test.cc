// The crash limiter with time in the test's hands, and the navigation rule and the origin of an
// address over tables of addresses.
#include "shell/core/recovery.hh"

#include <gtest/gtest.h>

#include <string_view>

#include "shell/core/url.hh"

namespace {

using shell::crash_limiter;
using shell::navigation_allowed;
using shell::navigation_frame;
using namespace std::chrono_literals;
using verdict = crash_limiter::verdict;

const crash_limiter::clock::time_point t0{};

TEST(CrashLimiter, StopsAtTheThirdFailureWithinAMinuteAndStaysStopped) {
  crash_limiter limiter;
  EXPECT_EQ(limiter.failed(t0), verdict::load_again);
  EXPECT_EQ(limiter.failed(t0 + 1s), verdict::load_again);
  EXPECT_FALSE(limiter.stopped());
  EXPECT_EQ(limiter.failed(t0 + 59s), verdict::stop);
  EXPECT_TRUE(limiter.stopped());
  // Nothing loads the page on its own once stopped, however long after.
  EXPECT_EQ(limiter.failed(t0 + 10min), verdict::stop);
  EXPECT_EQ(limiter.failed(t0 + 24h), verdict::stop);
}

TEST(CrashLimiter, FailuresAMinuteApartNeverStop) {
  crash_limiter limiter;
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(limiter.failed(t0 + i * 30s + (i / 2) * 1min), verdict::load_again) << i;
  // Exactly a minute after the first of three: that one no longer counts.
  crash_limiter edge;
  EXPECT_EQ(edge.failed(t0), verdict::load_again);
  EXPECT_EQ(edge.failed(t0 + 30s), verdict::load_again);
  EXPECT_EQ(edge.failed(t0 + 60s), verdict::load_again);
  EXPECT_EQ(edge.failed(t0 + 61s), verdict::stop);  // 30 s, 60 s and 61 s
}

TEST(CrashLimiter, TheUsersReloadStartsTheCountAfresh) {
  crash_limiter limiter;
  limiter.failed(t0);
  limiter.failed(t0 + 1s);
  ASSERT_EQ(limiter.failed(t0 + 2s), verdict::stop);
  limiter.restart();
  EXPECT_FALSE(limiter.stopped());
  // The failures before the Reload count no more, even within the same minute.
  EXPECT_EQ(limiter.failed(t0 + 3s), verdict::load_again);
  EXPECT_EQ(limiter.failed(t0 + 4s), verdict::load_again);
  EXPECT_EQ(limiter.failed(t0 + 5s), verdict::stop);
  // A Reload before the limit also forgets the failures so far.
  crash_limiter early;
  early.failed(t0);
  early.failed(t0 + 1s);
  early.restart();
  EXPECT_EQ(early.failed(t0 + 2s), verdict::load_again);
  EXPECT_EQ(early.failed(t0 + 3s), verdict::load_again);
}

struct navigation_case {
  std::string_view url;
  bool top_level;  // allowed as a top-level navigation
  bool child;      // allowed in a child frame
};

constexpr navigation_case navigation_cases[] = {
    {"https://chat.example.com/chat.html", true, true},
    {"https://accounts.other.example/sign-in?next=%2F", true, true},
    {"http://example.com/", true, true},
    {"HTTPS://CHAT.EXAMPLE.COM/", true, true},
    {"app://localhost/index.html", true, true},
    {"app://localhost", true, true},
    {"APP://localhost/stopped.html#x", true, true},
    {"app://localhost.evil.example/", false, false},
    {"app://localhost:8080/", false, false},
    {"app://other/index.html", false, false},
    {"file:///etc/passwd", false, false},
    {"FILE:///home/user/", false, false},
    {"ftp://ftp.example.com/file", false, false},
    {"movra-custom://anything", false, false},
    {"mailto:someone@example.com", false, false},
    {"javascript:alert(1)", false, false},
    {"about:blank", false, true},
    {"about:srcdoc", false, true},
    {"data:text/html,<p>hi</p>", false, true},
    {"blob:https://chat.example.com/5c1f0e0a", false, true},
    {"https:no-slashes", false, false},
    {"", false, false},
    {"://no-scheme", false, false},
    {"/relative/path", false, false},
    {"1http://digit-first", false, false},
};

TEST(NavigationAllowed, OnlyWebAddressesAndTheBuiltInOrigin) {
  for (const navigation_case& c : navigation_cases) {
    EXPECT_EQ(navigation_allowed(c.url, "app://localhost"), c.top_level) << c.url;
    EXPECT_EQ(navigation_allowed(c.url, "app://localhost", navigation_frame::child), c.child)
        << c.url;
  }
}

TEST(NavigationAllowed, ABuiltInOriginOfHttpAllowsNothingMore) {
  // The Windows back end's built-in origin is an http one.
  EXPECT_TRUE(navigation_allowed("http://app.invalid/index.html", "http://app.invalid"));
  EXPECT_FALSE(navigation_allowed("app://localhost/index.html", "http://app.invalid"));
  EXPECT_FALSE(navigation_allowed("file:///C:/Windows/", "http://app.invalid"));
  // No built-in origin at all.
  EXPECT_FALSE(navigation_allowed("app://localhost/", ""));
}

TEST(OriginOf, SchemeHostAndPortWithoutUserInformation) {
  const struct {
    std::string_view url, origin;
  } cases[] = {
      {"https://chat.example.com/chat.html?x=1#y", "https://chat.example.com"},
      {"https://chat.example.com:8443", "https://chat.example.com:8443"},
      {"https://user:secret@chat.example.com:8443/a", "https://chat.example.com:8443"},
      {"http://app.invalid/index.html", "http://app.invalid"},
      {"app://localhost/stopped.html", "app://localhost"},
      {"https://chat.example.com?q", "https://chat.example.com"},
      // No origin of their own.
      {"about:blank", ""},
      {"data:text/html,<a href='https://chat.example.com/'>", ""},
      {"file:///etc/passwd", ""},
      {"blob:https://chat.example.com/5c1f0e0a", ""},
      {"://no-scheme", ""},
      {"/relative/path", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::origin_of(c.url), c.origin) << c.url;
}

}  // namespace
