#pragma once

// Follows one DynamoDB stream: reads every shard and hands each record, with the moment it was
// read, to a sink.
//
// Shards: the ones open when the follower starts are read from LATEST (what was written before
// the start is not the follower's business); shards that appear later (the children of a split,
// the successor of a rollover) are read from TRIM_HORIZON, each only once its parent has been read
// to its end, so that a key's records reach the sink in the order they were written. DescribeStream
// (paged by ExclusiveStartShardId) is asked again every `describeInterval` to find them.
//
// The service's limits: at most 5 GetRecords calls a second per shard (each shard waits at least
// `minPollInterval`, 200 ms, between two), and at most 2 readers per shard; a follower is one
// reader of each shard, so at most two followers (or one follower and one other consumer, such as
// a replicator's Lambda) may read one stream. An empty page backs the shard off (doubling from
// `emptyBackoff` up to `maxEmptyBackoff`), a throttle too (doubling from `throttleBackoff` up to
// `maxThrottleBackoff`), without end: throttling delays the records, it loses none.
//
// An expired iterator is renewed after the last sequence number read (AFTER_SEQUENCE_NUMBER), so
// that no record is lost or repeated; a shard from which nothing was read yet is renewed at its
// first position (LATEST or TRIM_HORIZON). The follower ends with an error on
// TrimmedDataAccessException (records were lost), a stream that is gone or disabled, and any
// failure the client did not get past; the caller then knows that what it did not see may still
// have been written.
//
// Threads: run() reads on the calling thread until stop() or an error; start() runs it on a thread
// of the follower's own, which join() (or the destructor) waits for. The sink is called on that
// thread, one record at a time; it must not block for long and must not call join(). stop(),
// waitPositioned() and stats() may be called from any thread; run(), start() and join() by the
// owner alone. Waits are sleeps on the clock of at most `stopCheck` each, so a stop is seen within
// that time, or once the call to the service in flight returns.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/thread_annotations.h"
#include "stream/stream_types.h"
#include "stream/streams_client.h"

namespace quorlet {

// The service allows about 5 GetRecords calls a second per shard: a shard's calls are never
// closer than this, whatever the options say.
constexpr Clock::Duration kMinPollInterval = std::chrono::milliseconds(200);

struct FollowerOptions {
  // The least wait between two GetRecords calls of one shard; at least kMinPollInterval.
  Clock::Duration minPollInterval = kMinPollInterval;
  // After an empty page, doubling while the pages stay empty.
  Clock::Duration emptyBackoff = std::chrono::milliseconds(250);
  Clock::Duration maxEmptyBackoff = std::chrono::seconds(1);
  // After a throttle, doubling while the throttles go on.
  Clock::Duration throttleBackoff = std::chrono::seconds(1);
  Clock::Duration maxThrottleBackoff = std::chrono::seconds(10);
  // How often DescribeStream is asked for new shards.
  Clock::Duration describeInterval = std::chrono::seconds(5);
  // The longest sleep between two looks at a stop request.
  Clock::Duration stopCheck = std::chrono::milliseconds(50);
  int recordsLimit = kMaxGetRecordsLimit;  // records asked for per GetRecords call
  // Renewals of one shard's iterator in a row, each expired before a page was read, after which
  // the follower gives up.
  int maxRenewals = 3;
};

// Counters of the calls made so far; the Streams calls are not table reads.
struct FollowerStats {
  int64_t describeStreamCalls = 0;
  int64_t getShardIteratorCalls = 0;
  int64_t getRecordsCalls = 0;
  int64_t records = 0;
  int64_t throttles = 0;
  int64_t renewals = 0;

  int64_t requests() const { return describeStreamCalls + getShardIteratorCalls + getRecordsCalls; }
};

class StreamFollower {
 public:
  // `readAt`: the clock's time when the record's page was read.
  using RecordSink = std::function<void(const StreamRecord& record, Clock::TimePoint readAt)>;

  // `client` and `clock` must outlive the follower.
  StreamFollower(StreamsClient& client, Clock& clock, std::string streamArn, RecordSink sink,
                 FollowerOptions options = {});
  // Stops and joins the thread start() started.
  ~StreamFollower();
  StreamFollower(const StreamFollower&) = delete;
  StreamFollower& operator=(const StreamFollower&) = delete;

  // Reads until stop() or an error, on the calling thread: success after stop(), the error
  // otherwise. Once only.
  StreamStatus run();

  // run() on a thread of its own; fails when the system will not start one.
  Status start();
  // Waits for the thread start() started; run()'s outcome.
  StreamStatus join();

  // Asks the follower to end; it returns within `stopCheck` or one call to the service.
  void stop();

  // Waits until every shard open at the start has its iterator, so that whatever is written from
  // now on will be read; fails with the follower's error when it ends first (or with a
  // Cancelled one after a stop).
  StreamStatus waitPositioned();

  FollowerStats stats() const;

 private:
  enum class Phase { Waiting, Reading, Done };
  struct Shard {
    StreamShard shard;
    Phase phase = Phase::Waiting;
    ShardIteratorType startType = ShardIteratorType::TrimHorizon;
    std::string iterator;      // empty: to be asked for
    std::string lastSequence;  // of the last record read from the shard
    Clock::TimePoint nextCallAt{};
    int emptyStreak = 0;
    int throttleStreak = 0;
    int renewalStreak = 0;
  };

  StreamStatus loop();
  // Asks for every page of shards; `first` marks the shards open at the start.
  StreamStatus discover(bool first);
  // Readies the shards whose parent has been read (or is not one the follower knows).
  void releaseChildren();
  // One call for one shard: its iterator, or a page of records.
  StreamStatus step(Shard& shard);
  StreamStatus readPage(Shard& shard);
  void backOffThrottled(Shard& shard, Clock::TimePoint now);
  // Sleeps until `deadline` or a stop, in slices of stopCheck.
  void sleepUntil(Clock::TimePoint deadline);
  void finish(const StreamStatus& outcome);
  bool stopping() const { return stop_.load(std::memory_order_acquire); }

  StreamsClient& client_;
  Clock& clock_;
  const std::string streamArn_;
  const RecordSink sink_;
  FollowerOptions options_;  // as given, but for the service's floors; set before run()

  // Touched by the reading thread alone.
  std::map<std::string, Shard> shards_;
  std::vector<std::string> order_;  // shard ids in the order DescribeStream listed them
  bool ran_ = false;

  std::atomic<bool> stop_{false};
  std::atomic<int64_t> describeCalls_{0};
  std::atomic<int64_t> iteratorCalls_{0};
  std::atomic<int64_t> recordsCalls_{0};
  std::atomic<int64_t> records_{0};
  std::atomic<int64_t> throttles_{0};
  std::atomic<int64_t> renewals_{0};

  mutable Mutex mu_;
  std::condition_variable changed_;  // signalled when positioned_ or ended_ is set
  bool positioned_ QUORLET_GUARDED_BY(mu_) = false;
  std::optional<StreamStatus> ended_ QUORLET_GUARDED_BY(mu_);

  std::thread thread_;  // started by start(), joined by join(); touched by the owner's thread
};

}  // namespace quorlet
