// The byte budget that bounds what a stretch of the pipeline holds.

#include "flow/byte_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_support.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;

TEST(ByteBudget, HoldsWhatFitsAndOneUnitLargerThanItWhenEmpty) {
  ByteBudget budget(100);
  EXPECT_TRUE(budget.acquire(60));
  EXPECT_TRUE(budget.acquire(40));
  EXPECT_EQ(budget.held(), 100u);
  budget.release(100);
  EXPECT_TRUE(budget.acquire(0));
  EXPECT_TRUE(budget.acquire(500));  // nothing else held: passes alone
  EXPECT_EQ(budget.held(), 500u);
  budget.release(500);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.peak(), 500u);
}

// An acquire that does not fit returns only after enough has been released; one larger than the
// whole budget only once nothing at all is held.
TEST(ByteBudget, WaitsUntilReleased) {
  struct Case {
    std::size_t held, wanted;
  };
  for (const Case& c : {Case{60, 50}, Case{10, 500}}) {
    SCOPED_TRACE(c.wanted);
    ByteBudget budget(100);
    ASSERT_TRUE(budget.acquire(c.held));
    std::atomic<bool> released{false};
    bool acquired = false;
    bool releasedBefore = false;
    std::thread waiter([&] {
      acquired = budget.acquire(c.wanted);
      releasedBefore = released.load();
    });
    released.store(true);
    budget.release(c.held);
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(releasedBefore);
    EXPECT_EQ(budget.held(), c.wanted);
  }
}

// With a slack, an acquire that had to wait goes on only once the slack is free beyond its own
// bytes, so that a full budget does not wake it for every unit released; one that needs more than
// the budget less its slack waits until nothing is held.
TEST(ByteBudget, WaiterWithSlackGoesOnOnlyOnceTheSlackIsFreeToo) {
  struct Case {
    std::size_t held, wanted;
    std::vector<std::size_t> releases;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {95, 10, {10, 5}, false},  // 10 would fit, 10 + 20 do not
      {95, 10, {10, 15}, true},  // 30 free
      {95, 10, {25}, true},
      {50, 90, {30}, false},  // 90 > 100 - 20: only an empty budget will do
      {50, 90, {30, 20}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.held << " held, " << c.wanted << " wanted");
    ByteBudget budget(100, 20);
    ASSERT_TRUE(budget.acquire(c.held));
    bool acquired = false;
    std::thread waiter([&] { acquired = budget.acquire(c.wanted); });
    ASSERT_TRUE(test::eventually([&] { return budget.waiting() == 1; }));
    for (std::size_t bytes : c.releases) budget.release(bytes);
    if (!c.admitted) {
      // A release that let it in would have woken it before this close.
      budget.close();
      waiter.join();
      EXPECT_FALSE(acquired);
      continue;
    }
    waiter.join();
    EXPECT_TRUE(acquired);
  }
}

// A reservation settled to less gives the rest back, waking a waiter it makes room for; settled to
// more it is held in full at once, past the limit, without waiting for room.
TEST(ByteBudget, SettlesAReservationToTheUnitsSize) {
  ByteBudget budget(100);
  ASSERT_TRUE(budget.acquire(80));
  bool acquired = false;
  std::thread waiter([&] { acquired = budget.acquire(50); });
  budget.settle(80, 30);
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(budget.held(), 80u);
  budget.settle(50, 120);  // over the limit: held at once
  EXPECT_EQ(budget.held(), 150u);
  EXPECT_EQ(budget.peak(), 150u);
  budget.release(150);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(ByteBudget, CloseFailsWaitingAndLaterAcquires) {
  ByteBudget budget(100);
  ASSERT_TRUE(budget.acquire(100));
  std::optional<bool> waited;
  std::thread waiter([&] { waited = budget.acquire(1); });
  budget.close();
  waiter.join();
  EXPECT_EQ(waited, false);
  EXPECT_FALSE(budget.acquire(0));
  EXPECT_EQ(budget.held(), 100u);
}

}  // namespace
