#include "flow/rate_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "support/fake_clock.h"

namespace {

using namespace quorlet;

using namespace std::chrono;
using namespace std::chrono_literals;

// The limiter runs on a fake clock: time moves only when the test or a sleep moves it, so every
// tick boundary is exact.
class RateLimiterTest : public ::testing::Test {
 protected:
  test::FakeClock clock_;
  const Clock::TimePoint start_ = clock_.now();

  Clock::TimePoint at(milliseconds since) { return start_ + since; }
  // Tokens a worker can take at `when` without waiting.
  int takeAllAt(RateLimiter& limiter, Clock::TimePoint when) {
    int taken = 0;
    while (!limiter.tryTake(when)) ++taken;
    return taken;
  }
};

TEST_F(RateLimiterTest, BucketStartsEmptyAndFillsOneTickAfterTheStart) {
  RateLimiter limiter(5, clock_);
  EXPECT_EQ(limiter.tryTake(at(0ms)), at(1000ms));
  EXPECT_EQ(limiter.tryTake(at(999ms)), at(1000ms));
  EXPECT_EQ(takeAllAt(limiter, at(1000ms)), 5);
  EXPECT_EQ(limiter.tryTake(at(1500ms)), at(2000ms));
}

TEST_F(RateLimiterTest, RefillsToTheLimitAndNeverBeyond) {
  RateLimiter limiter(5, clock_);
  // Many ticks go by while the worker is idle: it may then take its whole limit at once, no more.
  EXPECT_EQ(takeAllAt(limiter, at(20000ms)), 5);
  EXPECT_EQ(limiter.tryTake(at(20999ms)), at(21000ms));
  // Tokens left over from one tick are not added to the next one's.
  EXPECT_FALSE(limiter.tryTake(at(21000ms)));
  EXPECT_EQ(takeAllAt(limiter, at(22000ms)), 5);
}

TEST_F(RateLimiterTest, WorkerKeepsGettingTokensTickAfterTick) {
  RateLimiter limiter(2, clock_);
  std::map<int64_t, int> takenInTick;
  for (int i = 0; i < 40; ++i) {
    limiter.take();
    ++takenInTick[(clock_.now() - start_) / 1s];
  }
  // Two tokens in each of the ticks 1 to 20, and take() slept exactly until each of them.
  std::map<int64_t, int> expected;
  for (int64_t tick = 1; tick <= 20; ++tick) expected[tick] = 2;
  EXPECT_EQ(takenInTick, expected);
  EXPECT_EQ(clock_.now(), at(20000ms));
  for (auto slept : clock_.sleeps()) EXPECT_EQ(slept, 1s);
}

TEST_F(RateLimiterTest, TakeSleepsUntilTheNextTickBoundary) {
  RateLimiter limiter(1, clock_);
  clock_.advance(1500ms);
  limiter.take();  // the token of tick 1 is there
  limiter.take();  // waits for tick 2
  EXPECT_EQ(clock_.now(), at(2000ms));
  EXPECT_EQ(clock_.sleeps(), (std::vector<Clock::Duration>{500ms}));
}

TEST_F(RateLimiterTest, LimitBelowOneIsRaisedToOne) {
  RateLimiter limiter(0, clock_);
  limiter.take();  // would wait for ever with a limit of 0
  EXPECT_EQ(clock_.now(), at(1000ms));
  EXPECT_EQ(takeAllAt(limiter, at(5000ms)), 1);
}

}  // namespace
