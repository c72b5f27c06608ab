#include "check/sample.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace {

using namespace quorlet;

TEST(Sample, EveryItemIsCheckedWithoutSampling) {
  struct Case {
    int64_t sample, total;
  };
  for (auto c : {Case{0, 1000000}, Case{1000, 1000}, Case{1000, 0}, Case{1000, 500}}) {
    Sample sampler(c.sample, c.total);
    int hits = 0;
    for (int i = 0; i < 1000; ++i) hits += sampler.hit();
    EXPECT_EQ(hits, 1000) << c.sample << " of " << c.total;
  }
}

TEST(Sample, ChecksAboutTheWantedShareAndRepeatsItsDraws) {
  Sample first(100, 1000);
  Sample second(100, 1000);
  std::vector<bool> a, b;
  for (int i = 0; i < 20000; ++i) {
    a.push_back(first.hit());
    b.push_back(second.hit());
  }
  EXPECT_EQ(a, b);  // fixed seed: the n-th draw is the same in every run
  auto hits = std::count(a.begin(), a.end(), true);
  EXPECT_GT(hits, 1600);
  EXPECT_LT(hits, 2400);
}

TEST(Sample, RareSampleIsRare) {
  Sample sampler(1, 1000000);
  int hits = 0;
  for (int i = 0; i < 10000; ++i) hits += sampler.hit();
  EXPECT_LE(hits, 2);
}

TEST(Sample, ConcurrentHitsMakeOneDrawAtATime) {
  Sample sampler(1, 2);
  std::atomic<int> hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) hits += sampler.hit();
    });
  }
  for (auto& t : threads) t.join();
  // The same 8000 draws as one thread would make, in some order.
  Sample reference(1, 2);
  int expected = 0;
  for (int i = 0; i < 8000; ++i) expected += reference.hit();
  EXPECT_EQ(hits.load(), expected);
}

}  // namespace
