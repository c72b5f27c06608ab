// The read capacity a side may use per second: reads wait for the units they are estimated to
// cost, the difference to what they consumed is settled afterwards, and over time the reads stay
// within the limit.

#include "dynamo/read_unit_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_timers.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;

class ReadUnitLimiterTest : public ::testing::Test {
 protected:
  test::FakeClock clock_;
  test::FakeTimers timers_{clock_, test::FakeTimers::Mode::Manual};
  const Clock::TimePoint start_ = clock_.now();

  double secondsSinceStart() const {
    return std::chrono::duration<double>(clock_.now() - start_).count();
  }
};

// The bucket starts empty: with 10 units a second, reads of 2 units go one every fifth of a
// second, in the order asked, whatever their number.
TEST_F(ReadUnitLimiterTest, ReadsWaitForTheirUnitsInOrder) {
  auto limiter = std::make_shared<ReadUnitLimiter>(10, clock_, timers_);
  std::vector<std::pair<int, double>> sent;
  for (int i = 0; i < 5; ++i) {
    limiter->whenReady(2, [&, i] { sent.emplace_back(i, secondsSinceStart()); });
  }
  EXPECT_TRUE(sent.empty());
  while (timers_.runNext()) {
  }
  ASSERT_EQ(sent.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sent[i].first, i);
    EXPECT_NEAR(sent[i].second, 0.2 * (i + 1), 1e-6);
  }
}

// What a read consumed beyond its estimate is debt that the next read waits out; what it
// consumed less is given back at once.
TEST_F(ReadUnitLimiterTest, TheDifferenceIsSettledAfterTheAnswer) {
  auto limiter = std::make_shared<ReadUnitLimiter>(10, clock_, timers_);
  clock_.advance(1s);  // a full bucket: 10 units
  bool first = false;
  limiter->whenReady(1, [&] { first = true; });
  EXPECT_TRUE(first);
  limiter->settle(1, 19);  // it cost 19: 9 - 18 = -9
  EXPECT_NEAR(limiter->balance(), -9, 1e-9);
  double sentAt = -1;
  limiter->whenReady(1, [&] { sentAt = secondsSinceStart(); });
  while (timers_.runNext()) {
  }
  EXPECT_NEAR(sentAt, 1 + 1.0, 1e-6);  // 10 units more to come at 10 a second
  limiter->settle(1, 0);               // that one read nothing: its unit comes back
  EXPECT_NEAR(limiter->balance(), 1, 1e-9);
}

// A read estimated at more than the bucket holds goes once the bucket is full, instead of never.
TEST_F(ReadUnitLimiterTest, AReadLargerThanTheBucketGoesWhenItIsFull) {
  auto limiter = std::make_shared<ReadUnitLimiter>(4, clock_, timers_);
  double sentAt = -1;
  limiter->whenReady(50, [&] { sentAt = secondsSinceStart(); });
  while (timers_.runNext()) {
  }
  EXPECT_NEAR(sentAt, 1, 1e-6);
  EXPECT_NEAR(limiter->balance(), 4 - 50, 1e-9);
}

// Over a stretch of reads, what they consumed stays within the limit times the time taken.
TEST_F(ReadUnitLimiterTest, ReadsStayWithinTheLimitOverTime) {
  auto limiter = std::make_shared<ReadUnitLimiter>(25, clock_, timers_);
  double consumed = 0;
  const double costs[] = {0.5, 3, 12, 0.5, 7.5, 1, 40, 2, 2, 0.5};
  for (int round = 0; round < 20; ++round) {
    for (double cost : costs) {
      limiter->whenReady(1, [&, cost] {
        consumed += cost;
        limiter->settle(1, cost);
      });
      while (timers_.runNext()) {
      }
    }
  }
  const double seconds = secondsSinceStart();
  EXPECT_GT(consumed, 0);
  // The last read's cost is paid after it went: at most one read's worth beyond the limit.
  EXPECT_LE(consumed, 25 * seconds + 40);
}

TEST(ReadCostEstimates, TheLeastAReadCostsRaisedToWhatReadsOfItsKindCost) {
  ReadCostEstimates estimates;
  EXPECT_EQ(estimates.estimate(ReadKind::GetItem, false), 0.5);
  EXPECT_EQ(estimates.estimate(ReadKind::GetItem, true), 1.0);
  estimates.observe(ReadKind::ScanPage, 2, 30);
  EXPECT_EQ(estimates.estimate(ReadKind::ScanPage, false), 15);
  estimates.observe(ReadKind::BatchKey, 100, 20);                 // cheaper than any key can be
  EXPECT_EQ(estimates.estimate(ReadKind::BatchKey, false), 0.5);  // never below the least
  EXPECT_EQ(estimates.estimate(ReadKind::GetItem, false), 0.5);   // kinds are apart
}

}  // namespace
