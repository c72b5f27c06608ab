#include "check/page_ledger.h"

#include <fmt/format.h>

#include <chrono>

namespace quorlet {
namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ",";
    text += name;
  }
  return text;
}

// The counts a pass starts from: with the scan counters when the peer is scanned.
TableSummary freshCounts(bool peerScanned) {
  TableSummary counts;
  if (peerScanned) {
    counts.scanMatched = 0;
    counts.lookedUp = 0;
  }
  return counts;
}

}  // namespace

void PageTicket::addItem() {
  MutexLock lock(ledger_.mutex_);
  ++open_;
}

void PageTicket::seal() {
  MutexLock lock(ledger_.mutex_);
  if (--open_ == 0) ledger_.commitThrough(segment_, peer_);
}

void PageTicket::settle(Outcome outcome, std::optional<DiffRecord> record, bool paired) {
  MutexLock lock(ledger_.mutex_);
  ++counts_.compared;
  countOutcome(counts_, outcome);
  // Counted whether or not the pass keeps them; committing adds them only where it does.
  counts_.scanMatched = counts_.scanMatched.value_or(0) + (paired ? 1 : 0);
  counts_.lookedUp = counts_.lookedUp.value_or(0) + (paired ? 0 : 1);
  if (record) held_.push_back(std::move(*record));
  if (--open_ == 0) ledger_.commitThrough(segment_, peer_);
}

PageLedger::PageLedger(Checkpoint start, bool resumed, ReportWriter& report, CheckpointStore& store,
                       CheckEvents& events)
    : report_(report),
      store_(store),
      events_(events),
      resumed_(resumed),
      startPass_(start.pass),
      startTableCounts_(start.tableCounts),
      startReverseCounts_(start.reverseCounts),
      startPassReadUnits_(start.passReadUnits),
      startPassedReadUnits_(start.passedReadUnits),
      current_(std::move(start)),
      begun_(resumed) {}

Status PageLedger::agreeIndexes(const std::vector<std::string>& indexes) {
  MutexLock lock(mutex_);
  if (resumed_ && current_.indexes != indexes) {
    return fail(ErrorCode::InvalidInput,
                fmt::format("checkpoint was taken with the indexes [{}], the table has [{}]",
                            joined(current_.indexes), joined(indexes)));
  }
  current_.indexes = indexes;
  return {};
}

std::vector<SegmentMark> PageLedger::beginPass(int64_t pass, const std::vector<int64_t>& segments,
                                               bool peerScanned) {
  MutexLock lock(mutex_);
  begun_ = true;
  std::map<int64_t, SegmentMark> recorded;
  if (pass == current_.pass) {
    for (auto& mark : current_.segments) recorded.emplace(mark.segment, std::move(mark));
  } else {
    current_.pass = pass;
    current_.counts = freshCounts(peerScanned);
    current_.passReadUnits.reset();
    current_.peerCounts.reset();
  }
  if (peerScanned && !current_.peerCounts) current_.peerCounts = freshCounts(true);
  if (peerScanned && !current_.counts.scanMatched) {
    current_.counts.scanMatched = 0;
    current_.counts.lookedUp = 0;
  }
  current_.segments.clear();
  segments_.clear();
  inStep_ = peerScanned;
  std::vector<SegmentMark> remaining;
  for (int64_t segment : segments) {
    SegmentMark mark{segment, false, std::nullopt};
    if (auto found = recorded.find(segment); found != recorded.end()) mark = found->second;
    if (peerScanned && !mark.peer) mark.peer = ScanMark{};
    if (!peerScanned) mark.peer.reset();
    segments_[segment].mark = mark;
    if (!mark.done || (mark.peer && !mark.peer->done)) remaining.push_back(std::move(mark));
  }
  return remaining;
}

void PageLedger::waitForRoom(int64_t segment, const std::function<bool()>& stopped, bool peer) {
  MutexLock lock(mutex_);
  while (true) {
    const Segment& state = segments_[segment];
    if ((peer ? state.peerPages : state.pages).size() < kMaxOpenPages) return;
    if (stopped()) return;
    lock.waitUntil(committed_, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  }
}

bool PageLedger::hasRoom(int64_t segment, bool peer) const {
  MutexLock lock(mutex_);
  auto found = segments_.find(segment);
  if (found == segments_.end()) return true;
  return (peer ? found->second.peerPages : found->second.pages).size() < kMaxOpenPages;
}

const PageTicket* PageLedger::heldBy(int64_t segment, bool peer) const {
  MutexLock lock(mutex_);
  auto found = segments_.find(segment);
  if (found == segments_.end()) return nullptr;
  const Segment& state = found->second;
  const Pages& own = pagesOf(state, peer);
  if (own.size() < kMaxOpenPages) return nullptr;
  if (!own.front()->through(*this) || !inStep_) return own.front().get();
  const Pages& theirs = pagesOf(state, !peer);
  return theirs.empty() ? own.front().get() : theirs.front().get();
}

PageTicket& PageLedger::openPage(int64_t segment, std::optional<AttributeMap> nextKey, bool peer) {
  MutexLock lock(mutex_);
  Segment& state = segments_[segment];
  auto& pages = peer ? state.peerPages : state.pages;
  pages.push_back(std::make_unique<PageTicket>(*this, segment, peer, std::move(nextKey)));
  return *pages.back();
}

bool PageLedger::scanDone(const Segment& state, bool peer) {
  if (!peer) return state.mark.done;
  return !state.mark.peer || state.mark.peer->done;
}

void PageLedger::commitThrough(int64_t segment, bool peer) {
  Segment& state = segments_[segment];
  if (!inStep_) {
    Pages& pages = pagesOf(state, peer);
    while (!pages.empty() && pages.front()->through(*this)) commitOldest(state, peer);
    return;
  }
  // A page committed on one side may be what the other's through pages waited for.
  for (bool progressed = true; progressed;) {
    progressed = false;
    for (const bool side : {false, true}) {
      Pages& pages = pagesOf(state, side);
      while (!pages.empty() && pages.front()->through(*this) && mayCommit(state, side)) {
        commitOldest(state, side);
        progressed = true;
      }
    }
  }
}

bool PageLedger::mayCommit(const Segment& state, bool peer) const {
  const int64_t own = state.committed[peer ? 1 : 0];
  const int64_t theirs = state.committed[peer ? 0 : 1];
  if (theirs > own || scanDone(state, !peer)) return true;
  if (theirs < own) return false;
  // Level: the other scan's page of the same rank must be through too, and goes right after.
  const Pages& other = pagesOf(state, !peer);
  return !other.empty() && other.front()->through(*this);
}

void PageLedger::commitOldest(Segment& state, bool peer) {
  Pages& pages = pagesOf(state, peer);
  PageTicket& page = *pages.front();
  for (auto& record : page.held(*this)) report_.write(std::move(record));
  if (peer) {
    if (current_.peerCounts) addCounts(*current_.peerCounts, page.counts(*this));
    if (state.mark.peer) {
      state.mark.peer->startKey = std::move(page.nextKey_);
      state.mark.peer->done = !state.mark.peer->startKey;
    }
  } else {
    addCounts(current_.counts, page.counts(*this));
    state.mark.startKey = std::move(page.nextKey_);
    state.mark.done = !state.mark.startKey;
  }
  ++state.committed[peer ? 1 : 0];
  pages.pop_front();
  committed_.notify_all();
}

TableSummary PageLedger::committedCounts() const {
  MutexLock lock(mutex_);
  return current_.counts;
}

std::optional<TableSummary> PageLedger::committedPeerCounts() const {
  MutexLock lock(mutex_);
  return current_.peerCounts;
}

void PageLedger::countReadUnits(const ReadUnitMeter* meter) {
  MutexLock lock(mutex_);
  meter_ = meter;
  consumed_.reset();
}

void PageLedger::passConsumed(ReadUnits units) {
  MutexLock lock(mutex_);
  meter_ = nullptr;
  consumed_ = units;
}

std::optional<ReadUnits> PageLedger::resumedPassReadUnits() const {
  return resumed_ ? startPassReadUnits_ : std::nullopt;
}

std::optional<ReadUnits> PageLedger::resumedPassedReadUnits() const {
  return resumed_ ? startPassedReadUnits_ : std::nullopt;
}

void PageLedger::finishPass(DiffRecord summary) {
  {
    MutexLock lock(mutex_);
    if (summary.readUnits) {
      current_.passedReadUnits = current_.passedReadUnits.value_or(ReadUnits{});
      *current_.passedReadUnits += *summary.readUnits;
    }
    report_.write(std::move(summary));
    if (current_.pass == 0) {
      current_.tableCounts = current_.counts;
      current_.reverseCounts = current_.peerCounts;
    }
    ++current_.pass;
    current_.counts = {};
    current_.peerCounts.reset();
    current_.passReadUnits.reset();
    meter_ = nullptr;
    consumed_.reset();
    segments_.clear();
  }
  save();
}

void PageLedger::freeze() {
  MutexLock saving(saveMutex_);
  if (frozen_) return;
  frozen_ = true;
  saveLocked();
}

void PageLedger::save() {
  MutexLock saving(saveMutex_);
  if (!frozen_) saveLocked();
}

void PageLedger::saveLocked() {
  MutexLock lock(mutex_);
  // Before the first pass, the report is still taking what comes ahead of the data check
  // (settings findings), which a resumed run does not write again.
  if (!begun_) return;
  auto position = report_.flush();
  if (!position) {
    keepFailure(position.error());
    return;
  }
  const Checkpoint checkpoint = snapshot(*position);
  lock.unlock();
  if (auto saved = store_.save(checkpoint); !saved) {
    lock.lock();
    keepFailure(saved.error());
  }
}

Checkpoint PageLedger::snapshot(const ReportPosition& position) const {
  Checkpoint checkpoint = current_;
  checkpoint.segments.clear();
  for (const auto& [segment, state] : segments_) checkpoint.segments.push_back(state.mark);
  checkpoint.reportLength = position.length;
  checkpoint.reportRecords = position.records;
  checkpoint.findings = position.findings;
  checkpoint.repairLength = position.followerLength;
  if (meter_) checkpoint.passReadUnits = meter_->total();
  if (consumed_) checkpoint.passReadUnits = consumed_;
  return checkpoint;
}

Status PageLedger::saveStatus() const {
  MutexLock lock(mutex_);
  if (failure_) return tl::unexpected(*failure_);
  return {};
}

void PageLedger::keepFailure(const Error& error) {
  if (failure_) return;
  failure_ = error;
  events_.tell(events::CheckpointNotSaved{error.message});
}

}  // namespace quorlet
