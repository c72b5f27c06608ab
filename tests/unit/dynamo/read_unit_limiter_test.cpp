// The read capacity a side may use per second: reads wait for the units they are estimated to
// cost, the difference to what they consumed is settled afterwards, and over time the reads stay
// within the limit.

#include "dynamo/read_unit_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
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

// A read estimated at more than the bucket holds lets it fill up to its cost while it waits, and
// is paid for before it goes, like any other.
TEST_F(ReadUnitLimiterTest, AReadLargerThanTheBucketWaitsForItsWholeCost) {
  auto limiter = std::make_shared<ReadUnitLimiter>(4, clock_, timers_);
  double sentAt = -1;
  limiter->whenReady(50, [&] { sentAt = secondsSinceStart(); });
  double nextAt = -1;
  limiter->whenReady(2, [&] { nextAt = secondsSinceStart(); });
  while (timers_.runNext()) {
  }
  EXPECT_NEAR(sentAt, 12.5, 1e-6);
  // Once it has gone the bucket holds a second's worth at most again.
  EXPECT_NEAR(nextAt, 13, 1e-6);
  EXPECT_NEAR(limiter->balance(), 0, 1e-9);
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

// Until an answer has told what a read of a kind costs, its reads go one at a time: the first
// goes, those asked meanwhile are held until it ends, and are then admitted together, charged
// what it cost. Kinds are apart.
TEST_F(ReadUnitLimiterTest, TheFirstReadOfAKindGoesAloneAndTheOthersPayWhatItCost) {
  auto limiter = std::make_shared<ReadUnitLimiter>(10, clock_, timers_);
  std::vector<std::pair<int, bool>> admitted;
  for (int i = 0; i < 3; ++i) {
    limiter->admit(ReadKind::ScanPage, [&, i](bool first) { admitted.emplace_back(i, first); });
  }
  limiter->admit(ReadKind::GetItem, [&](bool first) { admitted.emplace_back(9, first); });
  ASSERT_EQ(admitted, (std::vector<std::pair<int, bool>>{{0, true}, {9, true}}));
  limiter->observe(ReadKind::ScanPage, 1, 37);
  limiter->ended(ReadKind::ScanPage);
  EXPECT_EQ(admitted,
            (std::vector<std::pair<int, bool>>{{0, true}, {9, true}, {1, false}, {2, false}}));
  EXPECT_EQ(limiter->estimate(ReadKind::ScanPage, false), 37);
  // Known now: a read of the kind is admitted at once.
  limiter->admit(ReadKind::ScanPage, [&](bool first) { admitted.emplace_back(3, first); });
  EXPECT_EQ(admitted.back(), std::make_pair(3, false));
}

// A first read that fails for good tells nothing: the next held read goes in its place.
TEST_F(ReadUnitLimiterTest, AFailedFirstReadHandsOverToTheNext) {
  auto limiter = std::make_shared<ReadUnitLimiter>(10, clock_, timers_);
  std::vector<std::pair<int, bool>> admitted;
  for (int i = 0; i < 3; ++i) {
    limiter->admit(ReadKind::GetItem, [&, i](bool first) { admitted.emplace_back(i, first); });
  }
  limiter->ended(ReadKind::GetItem);
  EXPECT_EQ(admitted, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}}));
  limiter->observe(ReadKind::GetItem, 1, 0.5);
  limiter->ended(ReadKind::GetItem);
  EXPECT_EQ(admitted.back(), std::make_pair(2, false));
}

// The pacing the first reads get: four scan pages of 37 units at 10 a second, asked at once, take
// the time their units take, not one fifth of a second.
TEST_F(ReadUnitLimiterTest, FirstReadsArePacedByWhatTheFirstCost) {
  auto limiter = std::make_shared<ReadUnitLimiter>(10, clock_, timers_);
  std::vector<double> sentAt;
  double consumed = 0;
  // A read as the client makes it: admitted, charged its estimate, sent, settled, ended.
  std::function<void()> read = [&] {
    limiter->admit(ReadKind::ScanPage, [&](bool first) {
      const double charged = limiter->estimate(ReadKind::ScanPage, false);
      limiter->whenReady(charged, [&, charged, first] {
        sentAt.push_back(secondsSinceStart());
        consumed += 37;
        // The answer comes a little later.
        timers_.runAt(clock_.now() + 10ms, [&, charged, first] {
          limiter->observe(ReadKind::ScanPage, 1, 37);
          limiter->settle(charged, 37);
          if (first) limiter->ended(ReadKind::ScanPage);
        });
      });
    });
  };
  for (int i = 0; i < 4; ++i) read();
  while (timers_.runNext()) {
  }
  ASSERT_EQ(sentAt.size(), 4u);
  // Each read's units are gathered before it goes, except the first's, unknown until it came.
  EXPECT_GE(sentAt.back(), (consumed - 37) / 10 - 1e-6);
}

// A stop ends every wait: reads waiting for units or held for a first read's cost go at once (on
// the timers' thread), and later ones do not wait.
TEST_F(ReadUnitLimiterTest, AnInterruptEndsEveryWait) {
  auto limiter = std::make_shared<ReadUnitLimiter>(0.25, clock_, timers_);
  std::vector<std::string> sent;
  limiter->whenReady(0.5, [&] { sent.push_back("waiting"); });
  limiter->admit(ReadKind::GetItem, [&](bool first) { EXPECT_TRUE(first); });
  limiter->admit(ReadKind::GetItem, [&](bool first) {
    EXPECT_FALSE(first);
    sent.push_back("held");
  });
  EXPECT_TRUE(sent.empty());
  limiter->interrupt();
  limiter->interrupt();       // once is enough; again changes nothing
  EXPECT_TRUE(sent.empty());  // not on the stopping thread
  ASSERT_TRUE(timers_.runNext());
  ASSERT_TRUE(timers_.runNext());
  EXPECT_NEAR(secondsSinceStart(), 0, 1e-9);
  EXPECT_EQ(sent, (std::vector<std::string>{"waiting", "held"}));
  limiter->whenReady(100, [&] { sent.push_back("after"); });
  limiter->admit(ReadKind::ScanPage, [&](bool first) {
    EXPECT_FALSE(first);
    sent.push_back("admitted");
  });
  EXPECT_EQ(sent.size(), 4u);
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
