// A call dropped unanswered while memory runs out: the handle's and the answer's destructors
// answer without letting an exception out (which would end the program), with their fixed text
// where the usual one cannot be made. This program replaces the global allocator with one the test
// can make fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/bridge/answer.hh"
#include "shell/core/bridge/protocol.hh"
#include "shell/core/invoke.hh"
#include "tests/fake_threads.hh"

// The replacement allocator below takes memory with malloc and gives it back with free; the
// compiler, seeing free() called where a delete expression stands, would warn of a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
// -1: allocations succeed; n >= 0: the allocation after the next n fails, once.
std::atomic<int> failing_after{-1};
}  // namespace

void* operator new(std::size_t size) {
  int left = failing_after.load();
  while (left >= 0 && !failing_after.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using shell::json;

// The next allocation fails, and only that one.
void fail_next_allocation() {
  failing_after = 0;
}

TEST(DroppedAnswer, AHandleDroppedWhileMemoryRunsOutAnswersWithItsFixedText) {
  auto answers = std::make_shared<std::vector<std::pair<bool, json>>>();
  answers->reserve(2);
  {
    // A name too long to be kept inside the string itself: writing out its text allocates.
    shell::reply_handle dropped(
        "plugin:opener|a_command_with_a_long_name",
        [answers](bool ok, json value) { answers->emplace_back(ok, std::move(value)); });
    fail_next_allocation();
  }
  failing_after = -1;
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_FALSE(answers->front().first);
  EXPECT_EQ(answers->front().second, shell::dropped_call_text);

  // With memory to spare, the usual text.
  {
    shell::reply_handle dropped(
        "plugin:opener|a_command_with_a_long_name",
        [answers](bool ok, json value) { answers->emplace_back(ok, std::move(value)); });
  }
  ASSERT_EQ(answers->size(), 2u);
  EXPECT_EQ(answers->back().second, "Command plugin:opener|a_command_with_a_long_name not found");
}

TEST(DroppedAnswer, AnAnswerDroppedWhileMemoryRunsOutEndsQuietly) {
  auto ui = std::make_shared<testing_support::fake_ui_thread>();
  auto work = std::make_shared<testing_support::fake_worker>();
  std::vector<std::string> delivered;
  delivered.reserve(2);
  {
    shell::bridge::call_answer dropped(
        ui, work, [&](std::string reply) { delivered.push_back(std::move(reply)); });
    fail_next_allocation();
  }
  failing_after = -1;
  EXPECT_TRUE(delivered.empty());  // the one copy of the text could not be made

  {
    shell::bridge::call_answer dropped(
        ui, work, [&](std::string reply) { delivered.push_back(std::move(reply)); });
  }
  ASSERT_EQ(delivered.size(), 1u);
  // The fixed text is the reply the protocol writes for the error.
  EXPECT_EQ(delivered[0], shell::bridge::error_reply(shell::bridge::unanswered_error));
}

}  // namespace
