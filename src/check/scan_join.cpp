#include "check/scan_join.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "check/key_match.h"

namespace quorlet {
namespace {

// How often a waiting scanner looks again at a condition the join is not told of (room in the
// checkpoint's pages).
constexpr std::chrono::milliseconds kRecheckEvery{5};

int index(JoinSide side) {
  return side == JoinSide::Base ? 0 : 1;
}

JoinSide other(JoinSide side) {
  return side == JoinSide::Base ? JoinSide::Peer : JoinSide::Base;
}

}  // namespace

ScanJoin::ScanJoin(const KeySchema& keys, std::size_t windowBytes, Sinks sinks)
    : keys_(keys), windowBytes_(windowBytes), sinks_(std::move(sinks)) {}

void ScanJoin::pageQueued(int64_t segment, JoinSide side) {
  std::lock_guard lock(mutex_);
  ++segments_[segment].sides[index(side)].pagesQueued;
}

void ScanJoin::pageDone(int64_t segment, JoinSide side) {
  Leftovers leftovers;
  {
    std::lock_guard lock(mutex_);
    Window& window = segments_[segment].sides[index(side)];
    --window.pagesQueued;
    if (window.through()) afterThrough(segment, side, leftovers);
    changed_.notify_all();
  }
  handOn(leftovers);
}

void ScanJoin::scanEnded(int64_t segment, JoinSide side) {
  Leftovers leftovers;
  {
    std::lock_guard lock(mutex_);
    Window& window = segments_[segment].sides[index(side)];
    window.scanEnded = true;
    window.waiting = false;
    if (window.through()) afterThrough(segment, side, leftovers);
    changed_.notify_all();
  }
  handOn(leftovers);
}

bool ScanJoin::offer(int64_t segment, JoinSide side, ScannedItem item) {
  std::string key = canonicalKey(item.key, keys_);
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  Segment& state = segments_[segment];
  Window& own = state.sides[index(side)];
  Window& theirs = state.sides[index(other(side))];
  if (auto found = theirs.byKey.find(key); found != theirs.byKey.end()) {
    ScannedItem partner = std::move(found->second->item);
    theirs.bytes -= partner.bytes;
    bytes_ -= partner.bytes;
    theirs.order.erase(found->second);
    theirs.byKey.erase(found);
    // Its scanner may be waiting for room.
    changed_.notify_all();
    lock.unlock();
    if (side == JoinSide::Base) {
      sinks_.pair(std::move(item), std::move(partner));
    } else {
      sinks_.pair(std::move(partner), std::move(item));
    }
    return true;
  }
  // Nothing more can pair it; a key seen twice on one side (a table changing under its scan)
  // is looked up rather than guessed at.
  if (theirs.through() || own.byKey.contains(key)) {
    lock.unlock();
    return sinks_.leftover(side, std::move(item));
  }
  own.bytes += item.bytes;
  bytes_ += item.bytes;
  if (bytes_ > peakBytes_) peakBytes_ = bytes_;
  own.order.push_back({std::move(key), std::move(item)});
  auto last = std::prev(own.order.end());
  own.byKey.emplace(last->key, last);
  return true;
}

bool ScanJoin::waitForRoom(int64_t segment, JoinSide side, const std::function<bool()>& otherRoom) {
  std::unique_lock lock(mutex_);
  // Looked up afresh after every wait: segments come and go while the lock is not held.
  auto windows = [&] {
    Segment& state = segments_[segment];
    return std::pair<Window&, Window&>(state.sides[index(side)], state.sides[index(other(side))]);
  };
  auto full = [&] {
    auto [own, theirs] = windows();
    return own.bytes >= windowBytes_ && !theirs.through();
  };
  while (!closed_) {
    if (!full()) {
      // Asked without the join's lock: the other condition's owner never calls into the join.
      lock.unlock();
      const bool room = !otherRoom || otherRoom();
      lock.lock();
      if (closed_) break;
      if (room && !full()) {
        windows().first.waiting = false;
        return true;
      }
    }
    auto [own, theirs] = windows();
    own.waiting = true;
    if (theirs.waiting && !theirs.through() && (!own.order.empty() || !theirs.order.empty())) {
      // Both scans wait on each other: what they hold does not pair, and goes on to be looked up.
      Leftovers leftovers;
      takeOut(own, side, true, leftovers);
      takeOut(theirs, other(side), true, leftovers);
      ++evictions_;
      changed_.notify_all();
      lock.unlock();
      if (!handOn(leftovers)) return false;
      lock.lock();
      continue;
    }
    changed_.wait_for(lock, kRecheckEvery);
  }
  return false;
}

void ScanJoin::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  segments_.clear();
  bytes_ = 0;
  changed_.notify_all();
}

std::size_t ScanJoin::peakBytes() const {
  std::lock_guard lock(mutex_);
  return peakBytes_;
}

int64_t ScanJoin::evictions() const {
  std::lock_guard lock(mutex_);
  return evictions_;
}

void ScanJoin::takeOut(Window& window, JoinSide side, bool olderHalfOnly, Leftovers& out) {
  // Down to half the window, so that the scan has room again after one eviction.
  const std::size_t keep = olderHalfOnly ? std::min(window.bytes, windowBytes_) / 2 : 0;
  while (!window.order.empty() && (window.bytes > keep || !olderHalfOnly)) {
    Waiting& oldest = window.order.front();
    window.bytes -= oldest.item.bytes;
    bytes_ -= oldest.item.bytes;
    window.byKey.erase(oldest.key);
    out.emplace_back(side, std::move(oldest.item));
    window.order.pop_front();
    if (olderHalfOnly && window.bytes <= keep) break;
  }
}

void ScanJoin::afterThrough(int64_t segment, JoinSide side, Leftovers& out) {
  Segment& state = segments_[segment];
  Window& theirs = state.sides[index(other(side))];
  takeOut(theirs, other(side), false, out);
  // Both scans of the segment are through: nothing refers to it any more.
  if (theirs.through() && state.sides[index(side)].order.empty()) segments_.erase(segment);
}

bool ScanJoin::handOn(Leftovers& leftovers) {
  for (auto& [side, item] : leftovers) {
    if (!sinks_.leftover(side, std::move(item))) {
      // The rest are dropped with the pipeline.
      leftovers.clear();
      return false;
    }
  }
  leftovers.clear();
  return true;
}

}  // namespace quorlet
