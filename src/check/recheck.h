#pragma once

// Findings looked at again after a delay (recheck_delay_ms): a table under live replication
// differs from its copy for a moment after each write, and only what still differs once the
// delay has passed is a finding. Each difference or missing item the judge finds is queued with
// its due time instead of being written; one worker thread of the recheck reads the item again
// from both tables (strongly consistently) when it is due, judges the fresh pair and writes the
// record only if they still differ. Nothing sleeps per finding: the delay is the same for all,
// so the queue is in due order and the worker sleeps until the first one is due.
//
// Memory stays bounded: the queue is held against a byte budget, and a settling thread that
// finds it full waits (the lookups slow down) until the worker has made room.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "check/item_check.h"
#include "check/read_unit_meter.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/thread_annotations.h"
#include "dynamo/dynamo_client.h"
#include "flow/byte_budget.h"

namespace quorlet {

// Where the two items of a finding are read again; every reference must outlive the recheck.
struct RecheckSides {
  DynamoClient& scanned;  // the scanned side, read by key from its table (not its index)
  const std::string& scannedTable;
  DynamoClient& lookedUp;
  const std::string& lookedUpTable;
  std::vector<std::string> projection;  // of both reads; empty: whole items
  // What the reads consumed is added to it, each for its side; none: not counted.
  ReadUnitMeter* meter = nullptr;
  Side scannedSide = Side::Source;
};

class Recheck final : public ItemCheck {
 public:
  // How many due findings are read again at once.
  static constexpr std::size_t kReadsAtOnce = 32;

  // Starts the worker. `judge` settles what is not a difference or missing item (equal items,
  // errors) at once, as without rechecks. Every reference must outlive the recheck. See
  // started() before anything is settled.
  Recheck(Judge& judge, RecheckSides sides, Clock& clock, Clock::Duration delay,
          std::size_t budgetBytes);
  // Abandons what is still queued (see abandon) unless finish() was called.
  ~Recheck();

  Recheck(const Recheck&) = delete;
  Recheck& operator=(const Recheck&) = delete;

  // The error of a worker that could not be started: nothing may then be settled here.
  const Status& started() const { return started_; }

  // Called from every settling thread at once.
  Outcome settle(ScannedItem& item, const PeerAnswer& answer) override;

  // Once no more items come: waits until every queued finding has been rechecked (each at its
  // due time), ends the worker and returns what the rechecks came to: the findings that stayed
  // (and were written) as diff, missing and error, and those that vanished as settled. Call once.
  TableSummary finish();

  // The check stops: queued findings are dropped unread, the worker ends and waiting settlers
  // return. Instead of finish; the worker calls it too, when the report can no longer be written,
  // so a second call does nothing more.
  void abandon();

 private:
  struct Pending {
    Clock::TimePoint due;
    AttributeMap key;
    std::size_t bytes = 0;
  };
  struct Reread;

  void work();
  void recheck(std::vector<Pending>& due);

  Judge& judge_;
  const RecheckSides sides_;
  Clock& clock_;
  const Clock::Duration delay_;
  ByteBudget budget_;  // thread-safe on its own

  Mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> queue_ QUORLET_GUARDED_BY(mutex_);  // in due order
  bool closed_ QUORLET_GUARDED_BY(mutex_) = false;
  bool abandoned_ QUORLET_GUARDED_BY(mutex_) = false;

  // The worker's own until it is joined; settled counted from 0.
  TableSummary counts_ = [] {
    TableSummary counts;
    counts.settled = 0;
    return counts;
  }();
  Status started_;  // set in the constructor, read-only afterwards
  std::thread worker_;
};

}  // namespace quorlet
