#pragma once

// The bookkeeping behind checkpoints (resume): which pages of each segment are through, in scan
// order, and what they came to.
//
// With a ledger, a scanned page is a ticket: the scanner opens it with the key its segment goes on
// from after it, the decoder adds each item it sends on and then seals it, and each item's judge
// settles its item into it, holding its finding there instead of writing it. A page is through
// once it is sealed and all its items are settled; pages are committed in scan order, each when it
// and every page before it in its segment are through. Committing writes the page's findings to
// the report, adds its counts to the pass's and moves the segment's mark past the page. So the
// report up to the length a checkpoint records holds exactly the findings of the committed pages,
// and a run resumed from it scans every other page again, none twice.
//
// Items that a stop leaves unsettled keep their pages open: the run resumed from the checkpoint
// scans them again.
//
// When the peer is scanned beside the base, each segment has two scans, each with its own pages
// and mark: a page holds the findings of its own items only (a base item's comparison, a peer
// item's "missing in base"), so a run resumed from any moment judges each item once, whether its
// partner's page was committed or not. The two scans' pages are committed in step, the k-th page
// of one beside the k-th of the other (once a scan of the segment is through, the other's go on
// alone): two tables that hold the same keys put them on the same pages, so a run resumed from a
// checkpoint goes on with both scans where their items still pair, instead of each from a page of
// its own.
//
// Thread-safe: one mutex guards the ledger's state; report writes of committed pages happen under
// it, so that a checkpoint's snapshot sees the report and the marks at one moment. Checkpoints are
// saved one at a time, in order.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/events.h"
#include "check/outcome.h"
#include "check/read_unit_meter.h"
#include "common/error.h"
#include "common/thread_annotations.h"
#include "report/checkpoint.h"
#include "report/checkpoint_file.h"
#include "report/report_writer.h"

namespace quorlet {

class PageTicket;

class PageLedger {
 public:
  // `start` is the checkpoint resumed from (`resumed`) or a fresh one that holds only the run's
  // settings. A save that fails is told to `events`. Every reference must outlive the ledger.
  PageLedger(Checkpoint start, bool resumed, ReportWriter& report, CheckpointStore& store,
             CheckEvents& events);

  bool resumed() const { return resumed_; }
  // The pass the run goes on with, and the table pass's counts when that is finished: as the
  // checkpoint resumed from says.
  int64_t startPass() const { return startPass_; }
  const std::optional<TableSummary>& finishedTableCounts() const { return startTableCounts_; }

  // The checker, once it knows the base table's indexes: a resumed run must find the same ones.
  Status agreeIndexes(const std::vector<std::string>& indexes);

  // The reverse check's counts when the peer was scanned beside the base in the table pass and
  // that pass is finished, as the checkpoint resumed from says.
  const std::optional<TableSummary>& finishedReverseCounts() const { return startReverseCounts_; }

  // A pipeline begins pass `pass` over `segments`: returns what each segment still has to scan
  // (segments that are done are left out). When the pass is the one the checkpoint resumed from
  // was in, its marks and counts go on; otherwise they start afresh. `peerScanned`: the peer is
  // scanned beside the base, and each mark carries the peer's scan too (a segment is left out
  // only when both are done).
  std::vector<SegmentMark> beginPass(int64_t pass, const std::vector<int64_t>& segments,
                                     bool peerScanned = false);

  // The most pages of one segment that are scanned but not yet committed. Their findings are held
  // in memory (outside the pipeline's byte budgets, which are given back as items settle), so a
  // scanner that is this far ahead of its segment's oldest open page waits for it.
  static constexpr std::size_t kMaxOpenPages = 16;

  // A scanner, before it scans the next page of `segment`: waits while the segment has
  // kMaxOpenPages open, or until `stopped` says the pipeline stops (looked at every 100 ms).
  // `peer`: of the peer's scan of the segment.
  void waitForRoom(int64_t segment, const std::function<bool()>& stopped, bool peer = false);
  // Whether the scan could open another page of `segment` now.
  bool hasRoom(int64_t segment, bool peer) const;
  // The page that keeps the scan of `segment` (of the peer's: `peer`) from opening another: its
  // oldest open page, or, when that one is through and waits to be committed beside the other
  // scan's, the other scan's oldest open page. Null when the scan has room. To be compared with
  // the pages of items, never dereferenced: it may be committed as soon as this returns.
  const PageTicket* heldBy(int64_t segment, bool peer) const;

  // A scanner, in scan order for its segment: the next page, after which its segment goes on from
  // `nextKey` (none: the page was the segment's last).
  PageTicket& openPage(int64_t segment, std::optional<AttributeMap> nextKey, bool peer = false);

  // The counts of the pass's committed pages (those of a resumed checkpoint included); of the
  // peer's pages when the peer is scanned (none otherwise).
  TableSummary committedCounts() const;
  std::optional<TableSummary> committedPeerCounts() const;

  // When the run counts read units: the pass about to begin (or under way) counts them in
  // `meter`, which each checkpoint then records; none: none recorded. The meter must outlive its
  // pass, or be unset before it goes.
  void countReadUnits(const ReadUnitMeter* meter);
  // The pass's meter is done: checkpoints record `units` until the pass is finished.
  void passConsumed(ReadUnits units);
  // What the checkpoint resumed from says the pass it was in had consumed, and the passes
  // through; none when it says nothing.
  std::optional<ReadUnits> resumedPassReadUnits() const;
  std::optional<ReadUnits> resumedPassedReadUnits() const;

  // The pass under way is through: writes its summary record, keeps its counts when it is the
  // table's, moves on to the next pass and saves a checkpoint.
  void finishPass(DiffRecord summary);

  // The run stops here (a stop or a failure): saves one last checkpoint, after which saves do
  // nothing, so that what the report takes afterwards (such as an interrupted summary) is cut
  // off by a resumed run.
  void freeze();

  // Saves a checkpoint of the committed pages now (the run's checkpoint thread calls it). Before
  // the first pass begins, it does nothing.
  void save();

  // The first failed save, sticky; it was told as CheckpointNotSaved.
  Status saveStatus() const;

 private:
  friend class PageTicket;

  struct Segment {
    SegmentMark mark;
    std::deque<std::unique_ptr<PageTicket>> pages;      // open pages, in scan order
    std::deque<std::unique_ptr<PageTicket>> peerPages;  // of the peer's scan
    int64_t committed[2] = {0, 0};  // pages committed in the pass, of the base's and peer's scan
  };
  using Pages = std::deque<std::unique_ptr<PageTicket>>;
  static Pages& pagesOf(Segment& state, bool peer) { return peer ? state.peerPages : state.pages; }
  static const Pages& pagesOf(const Segment& state, bool peer) {
    return peer ? state.peerPages : state.pages;
  }
  // Whether the scan of `peer`'s side of the segment is through and committed.
  static bool scanDone(const Segment& state, bool peer);

  // Under mutex_: commits the pages of `segment` that are through, in order (with the peer
  // scanned, in step with the other scan's).
  void commitThrough(int64_t segment, bool peer) QUORLET_REQUIRES(mutex_);
  // Under mutex_: whether the oldest open page of `peer`'s scan, which is through, may be
  // committed now.
  bool mayCommit(const Segment& state, bool peer) const QUORLET_REQUIRES(mutex_);
  // Under mutex_: commits the oldest open page of `peer`'s scan of the segment.
  void commitOldest(Segment& state, bool peer) QUORLET_REQUIRES(mutex_);
  // With saveMutex_ held: snapshots under mutex_ and saves.
  void saveLocked() QUORLET_REQUIRES(saveMutex_);
  // Under mutex_.
  Checkpoint snapshot(const ReportPosition& position) const QUORLET_REQUIRES(mutex_);
  void keepFailure(const Error& error) QUORLET_REQUIRES(mutex_);

  ReportWriter& report_;
  CheckpointStore& store_;
  CheckEvents& events_;
  const bool resumed_;
  const int64_t startPass_;
  const std::optional<TableSummary> startTableCounts_;
  const std::optional<TableSummary> startReverseCounts_;
  const std::optional<ReadUnits> startPassReadUnits_;
  const std::optional<ReadUnits> startPassedReadUnits_;

  // Held across a whole save, so that checkpoints are saved in order; taken before mutex_.
  Mutex saveMutex_;
  bool frozen_ QUORLET_GUARDED_BY(saveMutex_) = false;

  mutable Mutex mutex_;
  std::condition_variable committed_;  // a page was committed, or a pass begun
  // Settings, indexes, pass, table counts, counts of the pass.
  Checkpoint current_ QUORLET_GUARDED_BY(mutex_);
  std::map<int64_t, Segment> segments_ QUORLET_GUARDED_BY(mutex_);   // of the pass under way
  bool inStep_ QUORLET_GUARDED_BY(mutex_) = false;  // the pass scans the peer: pages in step
  const ReadUnitMeter* meter_ QUORLET_GUARDED_BY(mutex_) = nullptr;  // of the pass under way
  // Of the pass under way, once its meter is done.
  std::optional<ReadUnits> consumed_ QUORLET_GUARDED_BY(mutex_);
  // A pass has begun (or the run is resumed): only then is there a checkpoint.
  bool begun_ QUORLET_GUARDED_BY(mutex_);
  std::optional<Error> failure_ QUORLET_GUARDED_BY(mutex_);
};

// One scanned page on its way through a pipeline. Owned by the ledger until committed.
class PageTicket {
 public:
  PageTicket(PageLedger& ledger, int64_t segment, bool peer, std::optional<AttributeMap> nextKey)
      : ledger_(ledger), segment_(segment), peer_(peer), nextKey_(std::move(nextKey)) {}

  // The decoder: one more of the page's items goes to a lookup. Before the item is queued.
  void addItem();
  // The decoder: every item of the page that goes to a lookup has been queued.
  void seal();
  // A judge: the item came to `outcome`, with the record that says so (written when the page is
  // committed). `paired`: the scans paired it with its partner (counted when the peer is
  // scanned).
  void settle(Outcome outcome, std::optional<DiffRecord> record, bool paired = false);

 private:
  friend class PageLedger;

  PageLedger& ledger_;
  const int64_t segment_;
  const bool peer_;                      // a page of the peer's scan of the segment
  std::optional<AttributeMap> nextKey_;  // where the segment goes on after this page

  // For the ledger's commit, under its lock. A ticket's ledger is the one that opened it, whose
  // lock the caller holds: the analysis cannot tell that the two are one.
  bool through([[maybe_unused]] const PageLedger& ledger) const
      QUORLET_REQUIRES(ledger.mutex_) QUORLET_NO_THREAD_SAFETY_ANALYSIS {
    return open_ == 0;
  }
  std::vector<DiffRecord>& held([[maybe_unused]] const PageLedger& ledger)
      QUORLET_REQUIRES(ledger.mutex_) QUORLET_NO_THREAD_SAFETY_ANALYSIS {
    return held_;
  }
  const TableSummary& counts([[maybe_unused]] const PageLedger& ledger) const
      QUORLET_REQUIRES(ledger.mutex_) QUORLET_NO_THREAD_SAFETY_ANALYSIS {
    return counts_;
  }

  int64_t open_ QUORLET_GUARDED_BY(ledger_.mutex_) = 1;  // items not settled, and the decoder's
                                                         // hold until sealed
  std::vector<DiffRecord> held_ QUORLET_GUARDED_BY(ledger_.mutex_);
  TableSummary counts_ QUORLET_GUARDED_BY(ledger_.mutex_);
};

}  // namespace quorlet
