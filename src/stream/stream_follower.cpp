#include "stream/stream_follower.h"

#include <fmt/format.h>

#include <algorithm>

#include "flow/thread_start.h"

namespace quorlet {

namespace {

// `base` doubled `streak - 1` times, at most `cap`.
Clock::Duration doubled(Clock::Duration base, int streak, Clock::Duration cap) {
  Clock::Duration wait = base;
  for (int i = 1; i < streak && wait < cap; ++i) wait *= 2;
  return std::min(wait, cap);
}

StreamError endError(ErrorCode code, StreamFault fault, std::string message) {
  return StreamError{Error{std::move(message), code}, fault};
}

}  // namespace

StreamFollower::StreamFollower(StreamsClient& client, Clock& clock, std::string streamArn,
                               RecordSink sink, FollowerOptions options)
    : client_(client),
      clock_(clock),
      streamArn_(std::move(streamArn)),
      sink_(std::move(sink)),
      options_(options) {
  options_.minPollInterval = std::max(options_.minPollInterval, kMinPollInterval);
  options_.stopCheck = std::max(options_.stopCheck, Clock::Duration(std::chrono::milliseconds(1)));
}

StreamFollower::~StreamFollower() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void StreamFollower::stop() {
  stop_.store(true, std::memory_order_release);
}

FollowerStats StreamFollower::stats() const {
  FollowerStats stats;
  stats.describeStreamCalls = describeCalls_.load();
  stats.getShardIteratorCalls = iteratorCalls_.load();
  stats.getRecordsCalls = recordsCalls_.load();
  stats.records = records_.load();
  stats.throttles = throttles_.load();
  stats.renewals = renewals_.load();
  return stats;
}

Status StreamFollower::start() {
  auto thread = startThread("stream follower", [this] { run(); });
  if (!thread) return tl::unexpected(std::move(thread.error()));
  thread_ = std::move(*thread);
  return {};
}

StreamStatus StreamFollower::join() {
  if (thread_.joinable()) thread_.join();
  MutexLock lock(mu_);
  if (!ended_) {
    return tl::unexpected(
        endError(ErrorCode::Other, StreamFault::Other, "the stream follower was never started"));
  }
  return *ended_;
}

StreamStatus StreamFollower::waitPositioned() {
  MutexLock lock(mu_);
  lock.wait(changed_, [&]() QUORLET_REQUIRES(mu_) { return positioned_ || ended_.has_value(); });
  if (positioned_) return {};
  if (!*ended_) return *ended_;
  return tl::unexpected(endError(ErrorCode::Cancelled, StreamFault::Other,
                                 "the stream follower stopped before it was positioned"));
}

void StreamFollower::finish(const StreamStatus& outcome) {
  MutexLock lock(mu_);
  ended_ = outcome;
  changed_.notify_all();
}

StreamStatus StreamFollower::run() {
  if (ran_) {
    return tl::unexpected(
        endError(ErrorCode::Other, StreamFault::Other, "the stream follower ran already"));
  }
  ran_ = true;
  StreamStatus outcome = loop();
  finish(outcome);
  return outcome;
}

void StreamFollower::sleepUntil(Clock::TimePoint deadline) {
  while (!stopping()) {
    const Clock::TimePoint now = clock_.now();
    if (now >= deadline) return;
    clock_.sleepUntil(std::min(deadline, now + options_.stopCheck));
  }
}

StreamStatus StreamFollower::loop() {
  // The shards open now, and an iterator for each, before anyone is told the follower is ready.
  while (true) {
    if (stopping()) return {};
    auto found = discover(true);
    if (found) break;
    if (found.error().fault != StreamFault::Throttled) return found;
    throttles_.fetch_add(1);
    sleepUntil(clock_.now() + options_.throttleBackoff);
  }
  Clock::TimePoint nextDescribe = clock_.now() + options_.describeInterval;
  for (const std::string& id : order_) {
    Shard& shard = shards_.at(id);
    while (shard.phase == Phase::Reading && shard.iterator.empty() && !stopping()) {
      const Clock::TimePoint now = clock_.now();
      if (shard.nextCallAt > now) {
        sleepUntil(shard.nextCallAt);
        continue;
      }
      auto stepped = step(shard);
      if (!stepped) return stepped;
    }
  }
  {
    MutexLock lock(mu_);
    positioned_ = true;
    changed_.notify_all();
  }

  while (!stopping()) {
    Clock::TimePoint now = clock_.now();
    if (now >= nextDescribe) {
      auto found = discover(false);
      if (!found && found.error().fault != StreamFault::Throttled) return found;
      if (!found) throttles_.fetch_add(1);
      nextDescribe = clock_.now() + options_.describeInterval;
      continue;
    }
    // The shard due first; ties go to the one listed first, parents before their children.
    Shard* due = nullptr;
    for (const std::string& id : order_) {
      Shard& shard = shards_.at(id);
      if (shard.phase != Phase::Reading) continue;
      if (due == nullptr || shard.nextCallAt < due->nextCallAt) due = &shard;
    }
    if (due == nullptr || due->nextCallAt > now) {
      sleepUntil(due == nullptr ? nextDescribe : std::min(due->nextCallAt, nextDescribe));
      continue;
    }
    auto stepped = step(*due);
    if (!stepped) return stepped;
  }
  return {};
}

StreamStatus StreamFollower::discover(bool first) {
  std::vector<StreamShard> listed;
  std::string from;
  while (true) {
    describeCalls_.fetch_add(1);
    auto page = client_.describeStream(streamArn_, from);
    if (!page) return tl::unexpected(std::move(page.error()));
    if (page->status == StreamStatusName::Disabling || page->status == StreamStatusName::Disabled) {
      return tl::unexpected(
          endError(ErrorCode::NotFound, StreamFault::Disabled,
                   fmt::format("the stream {} is {}", streamArn_, page->statusText)));
    }
    for (auto& shard : page->shards) listed.push_back(std::move(shard));
    // A page that names the shard it began after as its last would never end.
    if (page->lastEvaluatedShardId.empty() || page->lastEvaluatedShardId == from) break;
    from = std::move(page->lastEvaluatedShardId);
  }

  const Clock::TimePoint now = clock_.now();
  for (StreamShard& listedShard : listed) {
    auto known = shards_.find(listedShard.shardId);
    if (known != shards_.end()) {
      // Only its end can have changed: a shard that closed.
      if (listedShard.closed())
        known->second.shard.endingSequenceNumber = listedShard.endingSequenceNumber;
      continue;
    }
    Shard shard;
    shard.shard = std::move(listedShard);
    shard.nextCallAt = now;
    if (first) {
      // What a closed shard holds was written before the start; an open one is read from now on.
      shard.phase = shard.shard.closed() ? Phase::Done : Phase::Reading;
      shard.startType = ShardIteratorType::Latest;
    } else {
      shard.phase = Phase::Waiting;
      shard.startType = ShardIteratorType::TrimHorizon;
    }
    const std::string id = shard.shard.shardId;
    order_.push_back(id);
    shards_.emplace(id, std::move(shard));
  }
  releaseChildren();
  return {};
}

void StreamFollower::releaseChildren() {
  const Clock::TimePoint now = clock_.now();
  for (const std::string& id : order_) {
    Shard& shard = shards_.at(id);
    if (shard.phase != Phase::Waiting) continue;
    const auto parent = shards_.find(shard.shard.parentShardId);
    // A parent the stream no longer lists has been trimmed away, and was read before that or
    // held nothing of the follower's time.
    if (parent == shards_.end() || parent->second.phase == Phase::Done) {
      shard.phase = Phase::Reading;
      shard.nextCallAt = now;
    }
  }
}

void StreamFollower::backOffThrottled(Shard& shard, Clock::TimePoint now) {
  throttles_.fetch_add(1);
  ++shard.throttleStreak;
  shard.nextCallAt =
      now + doubled(options_.throttleBackoff, shard.throttleStreak, options_.maxThrottleBackoff);
}

StreamStatus StreamFollower::step(Shard& shard) {
  if (!shard.iterator.empty()) return readPage(shard);
  const ShardIteratorType type =
      shard.lastSequence.empty() ? shard.startType : ShardIteratorType::AfterSequenceNumber;
  iteratorCalls_.fetch_add(1);
  auto iterator =
      client_.getShardIterator(streamArn_, shard.shard.shardId, type, shard.lastSequence);
  if (iterator) {
    shard.iterator = std::move(*iterator);
    shard.throttleStreak = 0;
    return {};
  }
  if (iterator.error().fault == StreamFault::Throttled) {
    backOffThrottled(shard, clock_.now());
    return {};
  }
  return tl::unexpected(std::move(iterator.error()));
}

StreamStatus StreamFollower::readPage(Shard& shard) {
  const Clock::TimePoint calledAt = clock_.now();
  // However the call ends, the shard's next one waits for the service's pace.
  shard.nextCallAt = calledAt + options_.minPollInterval;
  recordsCalls_.fetch_add(1);
  auto page = client_.getRecords(shard.iterator, options_.recordsLimit);
  if (!page) {
    switch (page.error().fault) {
      case StreamFault::ExpiredIterator:
        renewals_.fetch_add(1);
        if (++shard.renewalStreak > options_.maxRenewals) {
          return tl::unexpected(std::move(page.error()));
        }
        shard.iterator.clear();
        return {};
      case StreamFault::Throttled:
        backOffThrottled(shard, calledAt);
        return {};
      default:
        return tl::unexpected(std::move(page.error()));
    }
  }
  shard.renewalStreak = 0;
  shard.throttleStreak = 0;
  const Clock::TimePoint readAt = clock_.now();
  for (const StreamRecord& record : page->records) {
    shard.lastSequence = record.sequenceNumber;
    records_.fetch_add(1);
    sink_(record, readAt);
  }
  if (!page->nextShardIterator) {
    // Closed and read to its end: its children may go.
    shard.phase = Phase::Done;
    shard.iterator.clear();
    releaseChildren();
    return {};
  }
  shard.iterator = std::move(*page->nextShardIterator);
  if (page->records.empty()) {
    ++shard.emptyStreak;
    shard.nextCallAt = std::max(
        shard.nextCallAt,
        calledAt + doubled(options_.emptyBackoff, shard.emptyStreak, options_.maxEmptyBackoff));
  } else {
    shard.emptyStreak = 0;
  }
  return {};
}

}  // namespace quorlet
