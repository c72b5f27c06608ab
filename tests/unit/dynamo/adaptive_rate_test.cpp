// The adaptive request rate on a fake clock: its curve after a throttle, its bounds, and the
// token bucket that paces requests once it limits.

#include "dynamo/adaptive_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_timers.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;

class AdaptiveRateTest : public ::testing::Test {
 protected:
  // Answers arriving `perSecond` times a second from `from` for `length`; the time of the last.
  Clock::TimePoint answer(Clock::TimePoint from, Clock::Duration length, int perSecond) {
    const auto step = std::chrono::duration_cast<Clock::Duration>(1s) / perSecond;
    Clock::TimePoint t = from;
    for (; t < from + length; t += step) rate_.onAnswer(t, false);
    return t;
  }

  const Clock::TimePoint start_ = test::FakeClock().now();
  AdaptiveRate rate_{start_};
};

TEST_F(AdaptiveRateTest, NothingIsLimitedBeforeTheFirstThrottle) {
  answer(start_, 3s, 100);
  EXPECT_FALSE(rate_.limiting());
  EXPECT_NEAR(rate_.measuredRate(), 100, 1.5);
}

// rate(t) = 0.4 (t - K)^3 + max with K = cbrt(max * 0.3 / 0.4): 0.7 max right after the
// throttle, max again after K seconds, then above it, never beyond twice the measured rate.
TEST_F(AdaptiveRateTest, ThrottleCutsTheRateWhichClimbsBackOnTheCubicCurve) {
  const auto throttledAt = answer(start_, 3s, 100);
  rate_.onAnswer(throttledAt, true);
  ASSERT_TRUE(rate_.limiting());
  // The throttle answer itself is counted first.
  const double max = rate_.measuredRate();
  EXPECT_NEAR(max, 100, 1.5);
  EXPECT_DOUBLE_EQ(rate_.fillRate(), 0.7 * max);

  const double k = std::cbrt(max * 0.3 / 0.4);
  struct Point {
    double seconds;
    double rate;
  };
  // Answers keep coming at 100 per second, so the measured rate stays near the maximum.
  Clock::TimePoint next = throttledAt + 10ms;
  for (const Point p : {Point{1, 0.4 * std::pow(1 - k, 3) + max}, Point{k, max},
                        Point{k + 2, 0.4 * 8 + max}, Point{k + 10, 2 * 100}}) {
    SCOPED_TRACE(p.seconds);
    const auto at = throttledAt + std::chrono::duration_cast<Clock::Duration>(
                                      std::chrono::duration<double>(p.seconds));
    answer(next, at - next, 100);
    rate_.onAnswer(at, false);
    next = at + 10ms;
    EXPECT_NEAR(rate_.fillRate(), p.rate, p.rate * 0.02);
  }
}

TEST_F(AdaptiveRateTest, TheRateStaysAtLeastHalfARequestPerSecond) {
  const auto t = answer(start_, 2s, 10);
  for (int i = 0; i < 30; ++i) rate_.onAnswer(t + i * 1ms, true);
  EXPECT_DOUBLE_EQ(rate_.fillRate(), 0.5);
  // A throttle before any interval has been measured starts there too.
  AdaptiveRate cold(start_);
  cold.onAnswer(start_ + 1ms, true);
  EXPECT_DOUBLE_EQ(cold.fillRate(), 0.5);
}

// Once limiting, requests wait for tokens in the order they asked, one per 1/rate seconds, on
// timers; before that they go at once.
TEST(AdaptiveRateLimiter, PacesRequestsOnTimersOnceThrottled) {
  test::FakeClock clock;
  test::FakeTimers timers(clock, test::FakeTimers::Mode::Manual);
  auto limiter = std::make_shared<AdaptiveRateLimiter>(clock, timers);
  std::vector<std::pair<int, Clock::Duration>> sent;
  const auto start = clock.now();
  const auto send = [&](int n) {
    limiter->whenReady([&, n] { sent.emplace_back(n, clock.now() - start); });
  };
  send(1);
  EXPECT_EQ(timers.pending(), 0u);
  limiter->onAnswer(true);  // before any measured interval: 0.5 requests per second
  ASSERT_TRUE(limiter->limiting());
  EXPECT_DOUBLE_EQ(limiter->fillRate(), 0.5);
  send(2);
  send(3);
  send(4);
  while (timers.runNext()) {
  }
  const std::vector<std::pair<int, Clock::Duration>> want = {{1, 0s}, {2, 2s}, {3, 4s}, {4, 6s}};
  EXPECT_EQ(sent, want);
}

// A timer queue may run a task before runAt returns (the automatic fake does): the limiter sets
// its timers without holding its lock.
TEST(AdaptiveRateLimiter, TimersThatRunAtOnce) {
  test::FakeClock clock;
  test::FakeTimers timers(clock);
  auto limiter = std::make_shared<AdaptiveRateLimiter>(clock, timers);
  limiter->onAnswer(true);
  const auto start = clock.now();
  std::vector<Clock::Duration> sent;
  for (int i = 0; i < 2; ++i) limiter->whenReady([&] { sent.push_back(clock.now() - start); });
  EXPECT_EQ(sent, (std::vector<Clock::Duration>{2s, 4s}));
}

// A limiter that goes while one of its timers is pending is not touched by that timer.
TEST(AdaptiveRateLimiter, PendingTimerOutlivesTheLimiter) {
  test::FakeClock clock;
  test::FakeTimers timers(clock, test::FakeTimers::Mode::Manual);
  auto limiter = std::make_shared<AdaptiveRateLimiter>(clock, timers);
  limiter->onAnswer(true);
  bool ran = false;
  limiter->whenReady([&] { ran = true; });
  ASSERT_EQ(timers.pending(), 1u);
  limiter.reset();
  EXPECT_TRUE(timers.runNext());
  EXPECT_FALSE(ran);
}

}  // namespace
