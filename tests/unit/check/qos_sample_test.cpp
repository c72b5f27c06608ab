#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "check/qos.h"
#include "check/sample.h"

namespace {

using namespace std::chrono_literals;

void waitUntil(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::sleep_for(1ms);
}

TEST(Qos, BucketStartsEmpty) {
  auto qos = StartQoS(5, std::chrono::hours(1));
  EXPECT_EQ(qos->available(), 0);
  EXPECT_FALSE(qos->tryTake());
  qos->Close();
}

TEST(Qos, RefillsToTheLimitAndNeverBeyond) {
  auto qos = StartQoS(5, 1ms);
  waitUntil([&] { return qos->available() == 5; });
  std::this_thread::sleep_for(20ms);  // many more ticks go by
  EXPECT_EQ(qos->available(), 5);
  // An idle worker may now take its whole limit at once.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(qos->tryTake());
  qos->Close();
}

TEST(Qos, WorkerKeepsGettingTokensTickAfterTick) {
  auto qos = StartQoS(2, 1ms);
  for (int i = 0; i < 40; ++i) {
    qos->take();
    EXPECT_LE(qos->available(), 2);
  }
  qos->Close();
}

TEST(Qos, CloseEndsTheTickerWhichThenOffersNothing) {
  auto qos = StartQoS(3, 1ms);
  waitUntil([&] { return qos->available() == 3; });
  qos->Close();
  waitUntil([&] { return qos->tickerEnded(); });
  while (qos->tryTake()) {
  }
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(qos->available(), 0);
}

TEST(Qos, LimitBelowOneIsRaisedToOne) {
  auto qos = StartQoS(0, 1ms);
  qos->take();  // would wait for ever with a limit of 0
  waitUntil([&] { return qos->available() == 1; });
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(qos->available(), 1);
  qos->Close();
}

TEST(Qos, TickerOutlivesTheLimiterSafely) {
  auto qos = StartQoS(4, 2ms);
  qos->Close();
  qos.reset();  // the ticker still holds the shared state until its next tick
  std::this_thread::sleep_for(10ms);
}

TEST(Sample, EveryItemIsCheckedWithoutSampling) {
  struct Case {
    int64_t sample, total;
  };
  for (auto c : {Case{0, 1000000}, Case{1000, 1000}, Case{1000, 0}, Case{1000, 500}}) {
    auto sampler = NewSample(c.sample, c.total);
    int hits = 0;
    for (int i = 0; i < 1000; ++i) hits += sampler->Hit();
    EXPECT_EQ(hits, 1000) << c.sample << " of " << c.total;
  }
}

TEST(Sample, ChecksAboutTheWantedShareAndRepeatsItsDraws) {
  auto first = NewSample(100, 1000);
  auto second = NewSample(100, 1000);
  std::vector<bool> a, b;
  for (int i = 0; i < 20000; ++i) {
    a.push_back(first->Hit());
    b.push_back(second->Hit());
  }
  EXPECT_EQ(a, b);  // fixed seed: the n-th draw is the same in every run
  auto hits = std::count(a.begin(), a.end(), true);
  EXPECT_GT(hits, 1600);
  EXPECT_LT(hits, 2400);
}

TEST(Sample, RareSampleIsRare) {
  auto sampler = NewSample(1, 1000000);
  int hits = 0;
  for (int i = 0; i < 10000; ++i) hits += sampler->Hit();
  EXPECT_LE(hits, 2);
}

TEST(Sample, ConcurrentHitsMakeOneDrawAtATime) {
  auto sampler = NewSample(1, 2);
  std::atomic<int> hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) hits += sampler->Hit();
    });
  }
  for (auto& t : threads) t.join();
  // The same 8000 draws as one thread would make, in some order.
  auto reference = NewSample(1, 2);
  int expected = 0;
  for (int i = 0; i < 8000; ++i) expected += reference->Hit();
  EXPECT_EQ(hits.load(), expected);
}

}  // namespace
