// The follower against an in-memory Streams endpoint on a fake clock, through the real client:
// which shards it reads from where and in what order, what it does with expired iterators,
// throttles, empty pages and trimmed data, and how often it calls each shard, counted on the
// fake clock.

#include "stream/stream_follower.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dynamo/credentials_source.h"
#include "stream/streams_client.h"
#include "support/fake_clock.h"
#include "unit/stream/fake_stream_endpoint.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;
using test::FakeStreamEndpoint;

// One record as the follower's callback received it; readAt is the time the follower passed along,
// so a test can measure the delay since the write.
struct Seen {
  std::string eventName;
  std::string key;
  std::string sequenceNumber;
  Clock::TimePoint readAt;
};

// Tests schedule their changes first, then call follow(), then inspect seen_ and the endpoint's
// log. The order matters because follow() returns only when the run is over. The run stays on the
// test's own thread and scheduled changes happen inside its requests, so seen_ and the endpoint
// need no lock.
class StreamFollowerTest : public ::testing::Test {
 protected:
  StreamFollowerTest() {
    StreamsClientSettings settings;
    settings.credentials =
        std::make_shared<FixedCredentialsSource>(Credentials{"AKID", "SECRET", ""});
    settings.endpointUrl = "http://127.0.0.1:8000";
    // With the client's own retries off, a refusal by the endpoint reaches the follower directly,
    // and the logged calls and waits are the follower's own.
    settings.maxRetries = 0;
    auto made = makeHttpStreamsClient(settings, endpoint_, clock_, [] { return 0.5; });
    EXPECT_TRUE(made);
    client_ = std::move(*made);
  }

  // Follows the stream until `seconds` after the start, returning run()'s outcome.
  StreamStatus follow(int seconds, FollowerOptions options = {}) {
    follower_ = std::make_unique<StreamFollower>(
        *client_, clock_, FakeStreamEndpoint::kArn,
        [this](const StreamRecord& record, Clock::TimePoint readAt) {
          // The endpoint gives its records a single string key, "id", so the first key can be read
          // as a string unchecked.
          seen_.push_back(Seen{std::string(streamEventNameText(record.eventName)),
                               *record.keys.at(0).second.s(), record.sequenceNumber, readAt});
        },
        options);
    // The stop must be scheduled before run(), which blocks. It fires inside the first request at
    // or after that moment, and that request is still answered and logged, so the log can hold a
    // call made after the stop.
    endpoint_.at(start_ + std::chrono::seconds(seconds), [this] { follower_->stop(); });
    endpoint_.onRunaway(100000, [this] { follower_->stop(); });
    return follower_->run();
  }

  std::vector<std::string> seenKeys() const {
    std::vector<std::string> keys;
    for (const auto& seen : seen_) keys.push_back(seen.key);
    return keys;
  }

  // Writes `count` records to `shard` at `when`, keys named "<prefix><n>".
  void writeAt(Clock::TimePoint when, const std::string& shard, const std::string& prefix,
               int count) {
    // The lambda runs long after writeAt() has returned, so it copies shard and prefix. Numbering
    // starts at 0: prefix "k" with count 2 writes k0 and k1. Changes set for the same moment run
    // in the order they were scheduled.
    endpoint_.at(when, [this, shard, prefix, count] {
      for (int i = 0; i < count; ++i) endpoint_.write(shard, "MODIFY", prefix + std::to_string(i));
    });
  }

  // The most GetRecords calls of `shard` that fall within any one second.
  int busiestSecond(const std::string& shard) const {
    std::vector<Clock::TimePoint> times;
    for (const auto& call : endpoint_.calls("GetRecords")) {
      if (call.shardId == shard) times.push_back(call.at);
    }
    int most = 0;
    // A window opens at each call and leaves out its far end. Calls at 0, 200, 400, 600, 800 and
    // 1000 ms give 5, because the one at 1000 ms falls outside the window opened at 0.
    for (size_t i = 0; i < times.size(); ++i) {
      int within = 0;
      for (size_t j = i; j < times.size() && times[j] < times[i] + 1s; ++j) ++within;
      most = std::max(most, within);
    }
    return most;
  }

  // The waits between one shard's GetRecords calls, in milliseconds.
  std::vector<int64_t> gaps(const std::string& shard) const {
    // Entry i is the wait after the shard's call i, so n calls give n - 1 entries. With a single
    // shard the indices match those of calls("GetRecords"), which some tests rely on.
    std::vector<int64_t> out;
    std::optional<Clock::TimePoint> last;
    for (const auto& call : endpoint_.calls("GetRecords")) {
      if (call.shardId != shard) continue;
      if (last) {
        out.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(call.at - *last).count());
      }
      last = call.at;
    }
    return out;
  }

  // The declaration order counts: start_ and endpoint_ are initialised from clock_, and follower_,
  // which uses client_, is destroyed before it.
  test::FakeClock clock_;
  const Clock::TimePoint start_ = clock_.now();
  FakeStreamEndpoint endpoint_{clock_};
  std::unique_ptr<HttpStreamsClient> client_;
  std::unique_ptr<StreamFollower> follower_;
  std::vector<Seen> seen_;
};

// Five shards at two a page make three pages: s1 and s2, s3 and s4, then s5. The first two name s2
// and s4 as the last shard evaluated, which is where the following calls must start. The closed s1
// gets no iterator at all.
TEST_F(StreamFollowerTest, ListsEveryPageOfShardsAndReadsTheOpenOnesFromNowOn) {
  for (const char* id : {"s1", "s2", "s3", "s4", "s5"}) endpoint_.addShard(id);
  endpoint_.closeShard("s1");
  endpoint_.setPageSize(2);
  endpoint_.write("s2", "INSERT", "before");  // written before the start: not the follower's
  for (const char* id : {"s2", "s3", "s4", "s5"}) writeAt(start_ + 1s, id, id, 1);

  ASSERT_TRUE(follow(3));

  const auto describes = endpoint_.calls("DescribeStream");
  ASSERT_GE(describes.size(), 3u);
  EXPECT_EQ(describes[0].exclusiveStartShardId, "");
  EXPECT_EQ(describes[1].exclusiveStartShardId, "s2");
  EXPECT_EQ(describes[2].exclusiveStartShardId, "s4");
  std::vector<std::string> positioned;
  for (const auto& call : endpoint_.calls("GetShardIterator")) {
    positioned.push_back(call.shardId + " " + call.iteratorType);
  }
  EXPECT_EQ(positioned,
            (std::vector<std::string>{"s2 LATEST", "s3 LATEST", "s4 LATEST", "s5 LATEST"}));
  // The order in which different shards are read is not under test, hence the sort. "s20" is
  // prefix "s2" with record number 0.
  auto keys = seenKeys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"s20", "s30", "s40", "s50"}));
}

TEST_F(StreamFollowerTest, ReadsTheChildrenOfASplitFromTheirStartAfterTheParentsEnd) {
  endpoint_.addShard("parent");
  writeAt(start_ + 1s, "parent", "p", 7);
  // Split just before the follower lists the shards again, with more of the parent to read than
  // it reads in one call.
  endpoint_.at(start_ + 4900ms, [this] {
    // These 33 records need eleven pages of three, so the parent still has unread records when the
    // listing shows its children. Reading a child too early would mix its keys into p0 to p39.
    for (int i = 7; i < 40; ++i) endpoint_.write("parent", "MODIFY", "p" + std::to_string(i));
    endpoint_.split("parent", {"left", "right"});
    endpoint_.write("left", "INSERT", "l0");
    endpoint_.write("right", "INSERT", "r0");
  });
  writeAt(start_ + 12s, "left", "l", 4);
  writeAt(start_ + 12s, "right", "r", 2);

  ASSERT_TRUE(follow(16));

  const auto keys = seenKeys();
  // 40 from the parent, l0 and r0 written at the split, then four and two more at 12 s. The later
  // writes number from 0 again, so l0 and r0 each appear twice below.
  ASSERT_EQ(keys.size(), 40u + 1 + 1 + 4 + 2);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(keys[i], "p" + std::to_string(i));
  // Each child from its first record, once its parent is read to its end.
  std::vector<std::string> left, right;
  for (size_t i = 40; i < keys.size(); ++i) (keys[i][0] == 'l' ? left : right).push_back(keys[i]);
  EXPECT_EQ(left, (std::vector<std::string>{"l0", "l0", "l1", "l2", "l3"}));
  EXPECT_EQ(right, (std::vector<std::string>{"r0", "r0", "r1"}));
  Clock::TimePoint parentEnd{};
  for (const auto& call : endpoint_.calls("GetRecords")) {
    if (call.shardId == "parent") parentEnd = call.at;
  }
  for (const auto& call : endpoint_.calls("GetShardIterator")) {
    // The parent was open at the start and got its iterator then, so the rule for children does
    // not apply to it.
    if (call.shardId == "parent") continue;
    EXPECT_EQ(call.iteratorType, "TRIM_HORIZON") << call.shardId;
    EXPECT_GE(call.at, parentEnd) << call.shardId;
  }
}

TEST_F(StreamFollowerTest, FollowsARolloverToTheNextShard) {
  endpoint_.addShard("old");
  writeAt(start_ + 1s, "old", "a", 2);
  endpoint_.at(start_ + 3s, [this] {
    endpoint_.closeShard("old");
    endpoint_.addShard("new", "old");
  });
  // Written before the next listing, due at 5 s, can reveal the new shard. Starting it at LATEST
  // would lose all five records; TRIM_HORIZON reads them.
  writeAt(start_ + 4s, "new", "b", 5);

  ASSERT_TRUE(follow(15));

  EXPECT_EQ(seenKeys(), (std::vector<std::string>{"a0", "a1", "b0", "b1", "b2", "b3", "b4"}));
  // Once closed, the old shard is read once more, to its end, and then no more.
  size_t afterClose = 0;
  for (const auto& call : endpoint_.calls("GetRecords")) {
    if (call.shardId == "old" && call.at >= start_ + 3s) ++afterClose;
  }
  // The endpoint gives no next iterator once a closed shard is read to its end, so that one read
  // finishes the shard.
  EXPECT_EQ(afterClose, 1u);
  for (const auto& call : endpoint_.calls("GetShardIterator")) {
    EXPECT_EQ(call.iteratorType, call.shardId == "old" ? "LATEST" : "TRIM_HORIZON");
  }
}

TEST_F(StreamFollowerTest, ReadsANewShardAtOnceWhenItsParentIsNotListed) {
  endpoint_.addShard("open");
  // A shard that opened after the start under a parent the stream no longer lists (trimmed away).
  endpoint_.at(start_ + 1s, [this] {
    // A follower that waited for "gone" to be read to its end would never read this shard.
    endpoint_.addShard("orphan", "gone");
    endpoint_.write("orphan", "INSERT", "o0");
  });

  ASSERT_TRUE(follow(8));

  EXPECT_EQ(seenKeys(), (std::vector<std::string>{"o0"}));
  const auto iterators = endpoint_.calls("GetShardIterator");
  ASSERT_EQ(iterators.size(), 2u);
  // Entry 0 is the iterator for "open", taken at the start.
  EXPECT_EQ(iterators[1].shardId, "orphan");
  EXPECT_EQ(iterators[1].iteratorType, "TRIM_HORIZON");
  // Found by the DescribeStream five seconds after the start.
  EXPECT_EQ(iterators[1].at, start_ + 5s);
}

TEST_F(StreamFollowerTest, RenewsAnExpiredIteratorAfterTheLastRecordRead) {
  endpoint_.addShard("s");
  writeAt(start_ + 1s, "s", "k", 5);  // two pages: 3 and 2 records
  // After the first page (read at 1.75 s, the empty pages before backing off to 1 s).
  endpoint_.at(start_ + 1s + 800ms, [this] { endpoint_.expireIterators(1); });
  // Written well after the renewal, to show that reading carries on with the new iterator.
  writeAt(start_ + 4s, "s", "later", 2);

  ASSERT_TRUE(follow(8));

  EXPECT_EQ(seenKeys(),
            (std::vector<std::string>{"k0", "k1", "k2", "k3", "k4", "later0", "later1"}));
  const auto iterators = endpoint_.calls("GetShardIterator");
  ASSERT_EQ(iterators.size(), 2u);
  EXPECT_EQ(iterators[1].iteratorType, "AFTER_SEQUENCE_NUMBER");
  // Index 2 is k2, the last record of the first page of three. Resuming after it gives k3 next;
  // resuming from the start would repeat k0 to k2, and LATEST would skip k3 and k4.
  EXPECT_EQ(iterators[1].sequenceNumber, endpoint_.records("s")[2].sequenceNumber);
  EXPECT_EQ(follower_->stats().renewals, 1);
}

TEST_F(StreamFollowerTest, GivesUpOnAnIteratorThatExpiresEveryTime) {
  endpoint_.addShard("s");
  endpoint_.at(start_ + 1s, [this] { endpoint_.expireIterators(1000); });

  auto outcome = follow(30);

  // A run ended by the scheduled stop succeeds, so an error here shows that the follower gave up
  // by itself before 30 s.
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().fault, StreamFault::ExpiredIterator);
}

TEST_F(StreamFollowerTest, BacksOffWhileThrottledAndLosesNothing) {
  endpoint_.addShard("s");
  writeAt(start_ + 1s, "s", "k", 2);
  endpoint_.at(start_ + 1s, [this] { endpoint_.throttleGetRecords(4); });

  ASSERT_TRUE(follow(30));

  EXPECT_EQ(seenKeys(), (std::vector<std::string>{"k0", "k1"}));
  // The four refusals, the first at the first call after one second, are followed by waits of
  // 1, 2, 4 and 8 s.
  const auto calls = endpoint_.calls("GetRecords");
  // Empty pages are read at 0, 0.25 and 0.75 s, so the first call after one second comes at 1.75 s
  // and first is 3. The refusals then fall at 1.75, 2.75, 4.75 and 8.75 s, and the records are
  // read at 16.75 s.
  size_t first = 0;
  while (calls[first].at < start_ + 1s) ++first;
  const auto waits = gaps("s");
  ASSERT_GE(waits.size(), first + 5);
  EXPECT_EQ(std::vector<int64_t>(waits.begin() + first, waits.begin() + first + 4),
            (std::vector<int64_t>{1000, 2000, 4000, 8000}));
  // The fifth call from there is the first one answered, and it brings both records: a refusal
  // does not move the iterator on.
  EXPECT_EQ(calls[first + 4].records, 2u);
  EXPECT_EQ(follower_->stats().throttles, 4);
}

TEST_F(StreamFollowerTest, BacksOffOnEmptyPagesAndComesBackWhenRecordsArrive) {
  endpoint_.addShard("s");
  writeAt(start_ + 5s, "s", "k", 1);

  ASSERT_TRUE(follow(7));

  ASSERT_EQ(seenKeys(), (std::vector<std::string>{"k0"}));
  const auto waits = gaps("s");
  ASSERT_GE(waits.size(), 7u);
  // Doubling from 250 ms to 1 s while empty...
  EXPECT_EQ(std::vector<int64_t>(waits.begin(), waits.begin() + 4),
            (std::vector<int64_t>{250, 500, 1000, 1000}));
  // ... and back to the service's pace after a page with records.
  size_t withRecord = 0;
  const auto calls = endpoint_.calls("GetRecords");
  while (calls[withRecord].records == 0) ++withRecord;
  // Entry withRecord is the wait that follows the page with the record. With the waits above,
  // reads fall at 0, 0.25, 0.75, 1.75 s and so on to 5.75 s, which finds the record 0.75 s after
  // its write.
  EXPECT_EQ(waits[withRecord], 200);
  // The record was read within the longest back-off of its write.
  EXPECT_LE(seen_[0].readAt - (start_ + 5s), 1s);
}

TEST_F(StreamFollowerTest, CallsEachShardAtMostFiveTimesASecond) {
  endpoint_.addShard("a");
  endpoint_.addShard("b");
  // Always more than a page waiting on both shards.
  for (int t = 1; t < 10; ++t) {
    // At three records a page and five calls a second a shard yields 15 records a second, against
    // 40 written, so the backlog grows and no empty page slows the calls.
    writeAt(start_ + std::chrono::seconds(t), "a", "a" + std::to_string(t) + "-", 40);
    writeAt(start_ + std::chrono::seconds(t), "b", "b" + std::to_string(t) + "-", 40);
  }

  ASSERT_TRUE(follow(10));

  // Equality checks both sides: more than 5 breaks the limit, fewer means the follower reads a
  // waiting backlog too slowly.
  EXPECT_EQ(busiestSecond("a"), 5);
  EXPECT_EQ(busiestSecond("b"), 5);
  for (const auto gap : gaps("a")) EXPECT_GE(gap, 200);
}

TEST_F(StreamFollowerTest, KeepsTheServicesPaceWhateverItIsAskedFor) {
  endpoint_.addShard("a");
  for (int t = 1; t < 5; ++t) {
    writeAt(start_ + std::chrono::seconds(t), "a", "a" + std::to_string(t) + "-", 40);
  }
  FollowerOptions options;
  // At 10 ms the follower could make up to 100 calls a second; the count below must still be 5.
  options.minPollInterval = std::chrono::milliseconds(10);

  ASSERT_TRUE(follow(5, options));

  EXPECT_EQ(busiestSecond("a"), 5);
}

TEST_F(StreamFollowerTest, EndsWithTheErrorWhenTheShardIsTrimmed) {
  endpoint_.addShard("s");
  writeAt(start_ + 1s, "s", "k", 1);
  endpoint_.at(start_ + 2s, [this] { endpoint_.trim("s"); });

  auto outcome = follow(30);

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().fault, StreamFault::TrimmedData);
  // The request id is empty because the endpoint's replies carry no headers.
  EXPECT_EQ(outcome.error().error.message,
            "TrimmedDataAccessException: the records of the shard are trimmed\n"
            "\tstatus code: 400, request id: ");
  // The record was delivered before the trim, and the later error does not take it back.
  EXPECT_EQ(seenKeys(), (std::vector<std::string>{"k0"}));
  // One second is the longest wait between empty pages, so the error must end the run at the first
  // read after the trim.
  EXPECT_LT(endpoint_.calls().back().at, start_ + 3s);
}

TEST_F(StreamFollowerTest, EndsWhenTheStreamIsDisabledOrDeleted) {
  struct Case {
    std::function<void(FakeStreamEndpoint&)> change;
    StreamFault fault;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](FakeStreamEndpoint& e) { e.setStatus("DISABLED"); }, StreamFault::Disabled,
       ErrorCode::NotFound, std::string("the stream ") + FakeStreamEndpoint::kArn + " is DISABLED"},
      {[](FakeStreamEndpoint& e) { e.setStatus("DISABLING"); }, StreamFault::Disabled,
       ErrorCode::NotFound,
       std::string("the stream ") + FakeStreamEndpoint::kArn + " is DISABLING"},
      {[](FakeStreamEndpoint& e) { e.remove(); }, StreamFault::NotFound, ErrorCode::NotFound,
       "ResourceNotFoundException: Requested resource not found\n\tstatus code: 400, request id: "},
  };
  for (const auto& c : cases) {
    // Each case gets its own clock and endpoint, since remove() cannot be undone.
    test::FakeClock clock;
    FakeStreamEndpoint endpoint(clock);
    endpoint.addShard("s");
    const auto start = clock.now();
    // Set after the listing at 5 s, so the next one is due at 10 s. The endpoint's GetRecords
    // ignores the status, so a disabled stream shows only in DescribeStream, while a removed one
    // is refused by both.
    endpoint.at(start + 6s, [&] { c.change(endpoint); });
    StreamsClientSettings settings;
    settings.credentials =
        std::make_shared<FixedCredentialsSource>(Credentials{"AKID", "SECRET", ""});
    settings.endpointUrl = "http://127.0.0.1:8000";
    auto client = makeHttpStreamsClient(settings, endpoint, clock, [] { return 0.5; });
    ASSERT_TRUE(client);
    StreamFollower follower(**client, clock, FakeStreamEndpoint::kArn,
                            [](const StreamRecord&, Clock::TimePoint) {});
    // A backstop: a follower that missed the change would stop here without an error and fail the
    // check below.
    endpoint.at(start + 60s, [&] { follower.stop(); });
    auto outcome = follower.run();
    ASSERT_FALSE(outcome) << c.message;
    EXPECT_EQ(outcome.error().fault, c.fault);
    EXPECT_EQ(outcome.error().error.code, c.code);
    EXPECT_EQ(outcome.error().error.message, c.message);
    // Found at the next DescribeStream, five seconds after the last.
    EXPECT_LE(endpoint.calls().back().at, start + 11s);
  }
}

TEST_F(StreamFollowerTest, APositionedWaitFailsWithTheErrorOfAStreamThatIsNotThere) {
  endpoint_.addShard("s");
  // Removed before start(), as the endpoint must not be touched while the follower's thread is
  // using it.
  endpoint_.remove();
  StreamFollower follower(*client_, clock_, FakeStreamEndpoint::kArn,
                          [](const StreamRecord&, Clock::TimePoint) {});
  // Starting succeeds even though the stream is gone. The failure comes from the follower's own
  // thread, and both waitPositioned() and join() must report it, so a caller that uses just one of
  // them still learns of it.
  ASSERT_TRUE(follower.start());
  auto positioned = follower.waitPositioned();
  ASSERT_FALSE(positioned);
  EXPECT_EQ(positioned.error().fault, StreamFault::NotFound);
  auto outcome = follower.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().fault, StreamFault::NotFound);
}

TEST_F(StreamFollowerTest, OnItsOwnThreadItIsPositionedThenStopsOnRequest) {
  endpoint_.addShard("s");
  StreamFollower follower(*client_, clock_, FakeStreamEndpoint::kArn,
                          [](const StreamRecord&, Clock::TimePoint) {});
  ASSERT_TRUE(follower.start());
  ASSERT_TRUE(follower.waitPositioned());
  // No stop is scheduled, so this call alone ends the run. Waiting for the position first makes
  // sure the shard's iterator was asked for, which the count below needs.
  follower.stop();
  EXPECT_TRUE(follower.join());
  // Read after join(), when the follower's thread has finished.
  EXPECT_GE(follower.stats().getShardIteratorCalls, 1);
}

}  // namespace
