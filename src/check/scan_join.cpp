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

// How many pages further the other scan must have gone before an item held waiting for its
// partner is let go: where one table lacks items, the other's items move onto later pages.
constexpr int64_t kRankSlack = 2;

int index(JoinSide side) {
  return side == JoinSide::Base ? 0 : 1;
}

JoinSide other(JoinSide side) {
  return side == JoinSide::Base ? JoinSide::Peer : JoinSide::Base;
}

}  // namespace

ScanJoin::ScanJoin(const KeySchema& keys, std::size_t windowBytes, Sinks sinks,
                   ByteBudget* charged)
    : keys_(keys), windowBytes_(windowBytes), sinks_(std::move(sinks)), charged_(charged) {}

bool ScanJoin::partnerWaits(int64_t segment, JoinSide side) {
  Shard& shard = shardOf(segment);
  MutexLock lock(shard.mutex);
  const auto found = shard.segments.find(segment);
  return found != shard.segments.end() && !found->second.sides[index(other(side))].order.empty();
}

void ScanJoin::pageQueued(int64_t segment, JoinSide side) {
  Shard& shard = shardOf(segment);
  MutexLock lock(shard.mutex);
  ++shard.segments[segment].sides[index(side)].pagesQueued;
}

bool ScanJoin::offerPage(int64_t segment, JoinSide side, std::vector<ScannedItem>& items) {
  // The keys are made before the lock is taken.
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const ScannedItem& item : items) keys.push_back(canonicalKey(item.key, keys_));
  Pairs pairs;
  Leftovers leftovers;
  {
    Shard& shard = shardOf(segment);
    MutexLock lock(shard.mutex);
    if (closed_.load(std::memory_order_acquire)) return false;
    Segment& state = shard.segments[segment];
    Window& own = state.sides[index(side)];
    Window& theirs = state.sides[index(other(side))];
    bool freed = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      ScannedItem& item = items[i];
      if (auto found = theirs.byKey.find(keys[i]); found != theirs.byKey.end()) {
        ScannedItem partner = std::move(found->second->item);
        theirs.bytes -= partner.bytes;
        released(partner.bytes);
        theirs.order.erase(found->second);
        theirs.byKey.erase(found);
        freed = true;
        if (side == JoinSide::Base) {
          pairs.emplace_back(std::move(item), std::move(partner));
        } else {
          pairs.emplace_back(std::move(partner), std::move(item));
        }
        continue;
      }
      // Nothing more can pair it; a key seen twice on one side (a table changing under its
      // scan) is looked up rather than guessed at.
      if (theirs.through() || own.byKey.contains(keys[i])) {
        leftovers.emplace_back(side, std::move(item));
        continue;
      }
      own.bytes += item.bytes;
      holding(item.bytes);
      own.order.push_back({std::move(keys[i]), std::move(item), own.pagesOffered});
      auto last = std::prev(own.order.end());
      own.byKey.emplace(last->key, last);
    }
    items.clear();
    --own.pagesQueued;
    ++own.pagesOffered;
    if (own.through()) {
      afterThrough(shard, segment, side, leftovers);
      freed = true;
    }
    // The other side's scanner may be waiting for room.
    if (freed) shard.changed.notify_all();
  }
  return handOn(pairs, leftovers);
}

void ScanJoin::scanEnded(int64_t segment, JoinSide side) {
  Pairs none;
  Leftovers leftovers;
  {
    Shard& shard = shardOf(segment);
    MutexLock lock(shard.mutex);
    Window& window = shard.segments[segment].sides[index(side)];
    window.scanEnded = true;
    window.wait = Wait::None;
    if (window.through()) afterThrough(shard, segment, side, leftovers);
    shard.changed.notify_all();
  }
  handOn(none, leftovers);
}

bool ScanJoin::waitForRoom(int64_t segment, JoinSide side, const HeldBy& heldBy) {
  Shard& shard = shardOf(segment);
  MutexLock lock(shard.mutex);
  // Looked up afresh after every wait: segments come and go while the lock is not held.
  auto windows = [&]() QUORLET_REQUIRES(shard.mutex) {
    Segment& state = shard.segments[segment];
    return std::pair<Window&, Window&>(state.sides[index(side)], state.sides[index(other(side))]);
  };
  auto full = [&]() QUORLET_REQUIRES(shard.mutex) {
    auto [own, theirs] = windows();
    return own.bytes >= windowBytes_ && !theirs.through();
  };
  Pairs none;
  while (!closed_.load(std::memory_order_acquire)) {
    Wait why = Wait::Window;
    if (!full()) {
      // Asked without the join's lock: the ledger never calls into the join.
      lock.unlock();
      const PageTicket* held = heldBy ? heldBy() : nullptr;
      lock.lock();
      if (closed_.load(std::memory_order_acquire)) break;
      if (!held && !full()) {
        windows().first.wait = Wait::None;
        return true;
      }
      if (held) {
        auto [own, theirs] = windows();
        Leftovers leftovers;
        const bool waitsHere = takeOutHeld(own, theirs, side, held, leftovers) |
                               takeOutHeld(theirs, own, other(side), held, leftovers);
        if (!leftovers.empty()) {
          own.wait = Wait::Ledger;
          shard.changed.notify_all();
          lock.unlock();
          if (!handOn(none, leftovers)) return false;
          lock.lock();
          continue;
        }
        // When none of the page's items waits here, they are on their way through the lookups
        // and decoders, and the page will be through by itself.
        why = waitsHere ? Wait::LedgerStuck : Wait::Ledger;
      }
    }
    auto [own, theirs] = windows();
    own.wait = why;
    if (own.stuck() && theirs.stuck() && !theirs.through() &&
        (!own.order.empty() || !theirs.order.empty())) {
      // Both scans wait on each other: what they hold does not pair, and goes on to be looked up.
      Leftovers leftovers;
      takeOut(own, side, true, leftovers);
      takeOut(theirs, other(side), true, leftovers);
      evictions_.fetch_add(1, std::memory_order_relaxed);
      shard.changed.notify_all();
      lock.unlock();
      if (!handOn(none, leftovers)) return false;
      lock.lock();
      continue;
    }
    lock.waitUntil(shard.changed, std::chrono::steady_clock::now() + kRecheckEvery);
  }
  return false;
}

void ScanJoin::close() {
  closed_.store(true, std::memory_order_release);
  for (Shard& shard : shards_) {
    MutexLock lock(shard.mutex);
    shard.segments.clear();
    shard.changed.notify_all();
  }
  bytes_.store(0, std::memory_order_relaxed);
}

std::size_t ScanJoin::peakBytes() const {
  return peakBytes_.load(std::memory_order_relaxed);
}

int64_t ScanJoin::evictions() const {
  return evictions_.load(std::memory_order_relaxed);
}

void ScanJoin::holding(std::size_t bytes) {
  if (charged_) charged_->force(bytes);
  const std::size_t now = bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::size_t peak = peakBytes_.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void ScanJoin::takeOut(Window& window, JoinSide side, bool olderHalfOnly, Leftovers& out) {
  // Down to half the window, so that the scan has room again after one eviction.
  const std::size_t keep = olderHalfOnly ? std::min(window.bytes, windowBytes_) / 2 : 0;
  while (!window.order.empty() && (window.bytes > keep || !olderHalfOnly)) {
    Waiting& oldest = window.order.front();
    window.bytes -= oldest.item.bytes;
    released(oldest.item.bytes);
    window.byKey.erase(oldest.key);
    out.emplace_back(side, std::move(oldest.item));
    window.order.pop_front();
    if (olderHalfOnly && window.bytes <= keep) break;
  }
}

bool ScanJoin::takeOutHeld(Window& window, const Window& theirs, JoinSide side,
                           const PageTicket* held, Leftovers& out) {
  // The held page is the oldest open one of its scan, so its waiting items are at the front. Only
  // the page's identity is used: the ledger may have committed it meanwhile, and then no waiting
  // item is on it.
  while (!window.order.empty()) {
    Waiting& oldest = window.order.front();
    if (oldest.item.page != held) return false;
    if (oldest.rank + kRankSlack >= theirs.pagesOffered && !theirs.through()) return true;
    window.bytes -= oldest.item.bytes;
    released(oldest.item.bytes);
    window.byKey.erase(oldest.key);
    out.emplace_back(side, std::move(oldest.item));
    window.order.pop_front();
  }
  return false;
}

void ScanJoin::afterThrough(Shard& shard, int64_t segment, JoinSide side, Leftovers& out) {
  Segment& state = shard.segments[segment];
  Window& theirs = state.sides[index(other(side))];
  takeOut(theirs, other(side), false, out);
  // Both scans of the segment are through: nothing refers to it any more.
  if (theirs.through() && state.sides[index(side)].order.empty()) shard.segments.erase(segment);
}

bool ScanJoin::handOn(Pairs& pairs, Leftovers& leftovers) {
  for (auto& [base, peer] : pairs) sinks_.pair(std::move(base), std::move(peer));
  for (auto& [side, item] : leftovers) {
    // The rest are dropped with the pipeline.
    if (!sinks_.leftover(side, std::move(item))) return false;
  }
  return true;
}

}  // namespace quorlet
