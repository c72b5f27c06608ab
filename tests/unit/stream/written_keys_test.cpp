// The set of written keys: digests, counts, the byte budget and its one notice, and counting from
// several threads at once.

#include "stream/written_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorlet;
using namespace std::chrono_literals;

TEST(WrittenKeysTest, DigestsAreTheFirstSixteenBytesOfSha256) {
  // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 96177a9c b410ff61 f20015ad
  const KeyDigest expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                              0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23};
  EXPECT_EQ(keyDigest("abc"), expected);
  EXPECT_NE(keyDigest("abc"), keyDigest("abd"));
}

TEST(WrittenKeysTest, CountsEachKeysRecordsAndKeepsTheLatestTime) {
  WrittenKeys keys;
  const Clock::TimePoint t0{10s};
  EXPECT_TRUE(keys.record("k1", t0));
  EXPECT_TRUE(keys.record("k1", t0 + 2s));
  EXPECT_TRUE(keys.record("k1", t0 + 1s));  // read out of order: the latest stays
  EXPECT_TRUE(keys.record("k2", t0));

  auto k1 = keys.find("k1");
  ASSERT_TRUE(k1);
  EXPECT_EQ(k1->records, 3);
  EXPECT_EQ(k1->lastReadAt, t0 + 2s);
  EXPECT_EQ(keys.find("k2")->records, 1);
  EXPECT_FALSE(keys.find("k3"));
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_FALSE(keys.full());
}

TEST(WrittenKeysTest, AFullSetRefusesNewKeysSaysSoOnceAndKeepsCountingItsOwn) {
  WrittenKeys keys(3 * WrittenKeys::kBytesPerKey + WrittenKeys::kBytesPerKey - 1);
  ASSERT_EQ(keys.capacity(), 3u);
  const Clock::TimePoint t{1s};
  for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(keys.record(key, t));
  EXPECT_FALSE(keys.takeFullNotice());  // full to the brim is not over

  EXPECT_FALSE(keys.record("d", t));
  EXPECT_TRUE(keys.full());
  EXPECT_FALSE(keys.find("d"));  // as if never written
  EXPECT_TRUE(keys.takeFullNotice());
  EXPECT_FALSE(keys.takeFullNotice());
  EXPECT_FALSE(keys.record("e", t));
  EXPECT_FALSE(keys.takeFullNotice());

  EXPECT_TRUE(keys.record("a", t + 1s));
  EXPECT_EQ(keys.find("a")->records, 2);
  EXPECT_EQ(keys.size(), 3u);
}

TEST(WrittenKeysTest, TheDefaultBudgetIsSixtyFourMegabytes) {
  WrittenKeys keys;
  EXPECT_EQ(keys.capacity(), (size_t{64} << 20) / WrittenKeys::kBytesPerKey);
}

TEST(WrittenKeysTest, CountsEveryRecordFromSeveralThreads) {
  WrittenKeys keys;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&keys] {
      for (int i = 0; i < 1000; ++i)
        keys.record("key-" + std::to_string(i % 50), Clock::TimePoint{});
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(keys.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(keys.find("key-" + std::to_string(i))->records, 80);
}

}  // namespace
