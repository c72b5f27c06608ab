#include "flow/bounded_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace quorlet;

TEST(BoundedQueue, ClosedQueueIsDrainedThenEmpty) {
  BoundedQueue<int> queue(4);
  EXPECT_TRUE(queue.push(1));
  EXPECT_TRUE(queue.push(2));
  queue.close();
  EXPECT_FALSE(queue.push(3));
  EXPECT_EQ(queue.pop(), 1);
  EXPECT_EQ(queue.pop(), 2);
  EXPECT_EQ(queue.pop(), std::nullopt);
  EXPECT_EQ(queue.pop(), std::nullopt);
}

TEST(BoundedQueue, ProducersWaitWhileFullAndEveryItemArrivesOnce) {
  // A capacity far below the number of items keeps the producers waiting on a full queue.
  BoundedQueue<int> queue(3);
  constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) queue.push(p * kPerProducer + i);
    });
  }
  std::vector<std::vector<int>> received(kConsumers);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      while (auto v = queue.pop()) received[c].push_back(*v);
    });
  }
  for (auto& t : producers) t.join();
  queue.close();
  for (auto& t : consumers) t.join();

  std::vector<int> all;
  for (const auto& r : received) all.insert(all.end(), r.begin(), r.end());
  std::sort(all.begin(), all.end());
  std::vector<int> expected(kProducers * kPerProducer);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
}

// A producer waiting on a full queue goes on once a quarter of it has been taken, whether the
// values are taken one at a time or together.
TEST(BoundedQueue, WaitingProducerGoesOnOnceAQuarterIsTaken) {
  for (bool together : {false, true}) {
    SCOPED_TRACE(together ? "together" : "one at a time");
    BoundedQueue<int> queue(8);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue.push(i));
    std::thread producer([&] { EXPECT_TRUE(queue.push(8)); });
    if (together) {
      std::vector<int> taken;
      EXPECT_EQ(queue.popSome(taken, 2), 2u);
    } else {
      EXPECT_EQ(queue.pop(), 0);
      EXPECT_EQ(queue.pop(), 1);
    }
    producer.join();
    queue.close();
    std::vector<int> rest;
    queue.popSome(rest, 100);
    EXPECT_EQ(rest, (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
  }
}

TEST(BoundedQueue, CloseWakesWaitingConsumers) {
  BoundedQueue<int> queue(1);
  std::thread consumer([&] { EXPECT_EQ(queue.pop(), std::nullopt); });
  queue.close();
  consumer.join();
}

}  // namespace
