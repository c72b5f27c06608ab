#include "check/scan_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wire_builders.h"

namespace {

using namespace quorlet;
using namespace quorlet::build;

const KeySchema kKeys{"pk", "sk"};

ScannedItem item(const std::string& pk, const std::string& sk, std::size_t bytes = 100) {
  ScannedItem scanned;
  scanned.key = {{"pk", S(pk)}, {"sk", N(sk)}};
  scanned.raw = scanned.key;
  scanned.bytes = bytes;
  return scanned;
}

std::string name(const ScannedItem& scanned) {
  return *findAttribute(scanned.key, "pk")->s() + "/" + *findAttribute(scanned.key, "sk")->n();
}

// Records what the join hands on.
struct Collected {
  std::mutex mutex;
  std::vector<std::string> pairs;
  std::vector<std::string> baseLeft;
  std::vector<std::string> peerLeft;
  bool goOn = true;

  ScanJoin::Sinks sinks() {
    return {[this](ScannedItem base, ScannedItem peer) {
              std::lock_guard lock(mutex);
              pairs.push_back(name(base) + "=" + name(peer));
            },
            [this](JoinSide side, ScannedItem scanned) {
              std::lock_guard lock(mutex);
              (side == JoinSide::Base ? baseLeft : peerLeft).push_back(name(scanned));
              return goOn;
            }};
  }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One page of each side: queued, offered, done.
void page(ScanJoin& join, int64_t segment, JoinSide side, std::vector<ScannedItem> items) {
  join.pageQueued(segment, side);
  ASSERT_TRUE(join.offerPage(segment, side, items));
}

TEST(ScanJoin, ScansInStepPairEveryItemAndHoldLittle) {
  Collected got;
  ScanJoin join(kKeys, 1 << 20, got.sinks());
  for (int p = 0; p < 3; ++p) {
    std::vector<ScannedItem> base, peer;
    for (int i = 0; i < 4; ++i) {
      base.push_back(item("a", std::to_string(p * 4 + i)));
      // The peer writes its numbers another way: one key all the same.
      peer.push_back(item("a", std::to_string(p * 4 + i) + ".0"));
    }
    page(join, 0, JoinSide::Base, std::move(base));
    page(join, 0, JoinSide::Peer, std::move(peer));
  }
  join.scanEnded(0, JoinSide::Base);
  join.scanEnded(0, JoinSide::Peer);
  EXPECT_EQ(got.pairs.size(), 12u);
  EXPECT_EQ(got.pairs.front(), "a/0=a/0.0");
  EXPECT_TRUE(got.baseLeft.empty());
  EXPECT_TRUE(got.peerLeft.empty());
  // One page of one side waits at most.
  EXPECT_EQ(join.peakBytes(), 400u);
  EXPECT_EQ(join.evictions(), 0);
}

TEST(ScanJoin, WhatOnlyOneSideHoldsIsLeftOverOnceTheOtherIsThrough) {
  Collected got;
  ScanJoin join(kKeys, 1 << 20, got.sinks());
  page(join, 3, JoinSide::Base, {item("a", "1"), item("b", "1"), item("c", "1")});
  page(join, 3, JoinSide::Peer, {item("b", "1"), item("d", "1")});
  EXPECT_TRUE(got.baseLeft.empty()) << "the peer's scan may still bring them";
  join.scanEnded(3, JoinSide::Peer);
  EXPECT_EQ(sorted(got.baseLeft), (std::vector<std::string>{"a/1", "c/1"}));
  // Items the peer's scan brings later than the base's end have no partner either.
  page(join, 3, JoinSide::Base, {item("e", "1")});
  join.scanEnded(3, JoinSide::Base);
  EXPECT_EQ(got.pairs, std::vector<std::string>{"b/1=b/1"});
  EXPECT_EQ(sorted(got.baseLeft), (std::vector<std::string>{"a/1", "c/1", "e/1"}));
  EXPECT_EQ(got.peerLeft, std::vector<std::string>{"d/1"});
}

TEST(ScanJoin, SegmentsArePairedApart) {
  Collected got;
  ScanJoin join(kKeys, 1 << 20, got.sinks());
  page(join, 0, JoinSide::Base, {item("a", "1")});
  page(join, 1, JoinSide::Peer, {item("a", "1")});
  for (int64_t segment : {0, 1}) {
    join.scanEnded(segment, JoinSide::Base);
    join.scanEnded(segment, JoinSide::Peer);
  }
  EXPECT_TRUE(got.pairs.empty());
  EXPECT_EQ(got.baseLeft, std::vector<std::string>{"a/1"});
  EXPECT_EQ(got.peerLeft, std::vector<std::string>{"a/1"});
}

TEST(ScanJoin, AKeyTwiceOnOneSideIsLookedUp) {
  // (in one page or in two)
  Collected got;
  ScanJoin join(kKeys, 1 << 20, got.sinks());
  page(join, 0, JoinSide::Base, {item("a", "1"), item("a", "1.00")});
  EXPECT_EQ(got.baseLeft, std::vector<std::string>{"a/1.00"});
  page(join, 0, JoinSide::Peer, {item("a", "1")});
  EXPECT_EQ(got.pairs, std::vector<std::string>{"a/1=a/1"});
}

TEST(ScanJoin, TheSideAheadWaitsAndBothWaitingSendTheOldestOn) {
  Collected got;
  // Room for two items a side.
  ScanJoin join(kKeys, 200, got.sinks());
  page(join, 0, JoinSide::Base, {item("b", "1"), item("b", "2"), item("b", "3"), item("b", "4")});
  EXPECT_TRUE(join.waitForRoom(0, JoinSide::Peer, nullptr)) << "the side behind goes on";
  page(join, 0, JoinSide::Peer, {item("p", "1"), item("p", "2"), item("p", "3"), item("p", "4")});
  // Neither side's items pair: each scanner waits, and the second to wait frees both.
  std::thread base([&] { EXPECT_TRUE(join.waitForRoom(0, JoinSide::Base, nullptr)); });
  EXPECT_TRUE(join.waitForRoom(0, JoinSide::Peer, nullptr));
  base.join();
  EXPECT_EQ(join.evictions(), 1);
  // Each window is left half full.
  EXPECT_EQ(got.baseLeft, (std::vector<std::string>{"b/1", "b/2", "b/3"}));
  EXPECT_EQ(got.peerLeft, (std::vector<std::string>{"p/1", "p/2", "p/3"}));
  // The youngest still pair with what comes.
  page(join, 0, JoinSide::Peer, {item("b", "4")});
  page(join, 0, JoinSide::Base, {item("p", "4")});
  EXPECT_EQ(got.pairs, (std::vector<std::string>{"b/4=b/4", "p/4=p/4"}));
}

TEST(ScanJoin, AFullSideGoesOnOnceTheOtherIsThrough) {
  Collected got;
  ScanJoin join(kKeys, 100, got.sinks());
  page(join, 0, JoinSide::Base, {item("a", "1"), item("a", "2")});
  join.scanEnded(0, JoinSide::Peer);
  EXPECT_TRUE(join.waitForRoom(0, JoinSide::Base, nullptr));
  EXPECT_EQ(got.baseLeft, (std::vector<std::string>{"a/1", "a/2"}));
}

// Stands for a ledger's page: the join only compares page identities.
const PageTicket* fakePage(int n) {
  static const int pages[4] = {};
  return reinterpret_cast<const PageTicket*>(&pages[n]);
}

ScannedItem onPage(ScannedItem scanned, int n) {
  scanned.page = const_cast<PageTicket*>(fakePage(n));
  return scanned;
}

TEST(ScanJoin, WaitsForTheOtherConditionToo) {
  Collected got;
  ScanJoin join(kKeys, 1 << 20, got.sinks());
  std::atomic<int> asked{0};
  EXPECT_TRUE(
      join.waitForRoom(0, JoinSide::Base, [&] { return ++asked >= 3 ? nullptr : fakePage(0); }));
  EXPECT_EQ(asked.load(), 3);
}

// A scan held by a page whose item waits here for a partner: once the other scan has gone a few
// pages further, that item alone goes on to be looked up; the rest of both windows keeps waiting.
TEST(ScanJoin, AHeldPagesItemGoesOnOnceTheOtherScanIsWellPast) {
  Collected got;
  ScanJoin join(kKeys, 1 << 20, got.sinks());
  page(join, 0, JoinSide::Base, {onPage(item("lost", "1"), 0), onPage(item("a", "1"), 0)});
  page(join, 0, JoinSide::Base, {onPage(item("b", "1"), 1)});
  page(join, 0, JoinSide::Peer, {item("a", "1")});
  page(join, 0, JoinSide::Peer, {item("x", "1")});
  const auto heldUntilLost = [&]() -> const PageTicket* {
    std::lock_guard lock(got.mutex);
    return got.baseLeft.empty() ? fakePage(0) : nullptr;
  };

  // The peer has offered 2 pages: not far enough past the base's first page to give up on it.
  std::atomic<bool> done{false};
  std::thread scanner([&] {
    EXPECT_TRUE(join.waitForRoom(0, JoinSide::Base, heldUntilLost));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  page(join, 0, JoinSide::Peer, {item("y", "1")});
  scanner.join();
  EXPECT_EQ(got.baseLeft, (std::vector<std::string>{"lost/1"}));
  EXPECT_EQ(got.pairs, (std::vector<std::string>{"a/1=a/1"}));
  EXPECT_TRUE(got.peerLeft.empty());
  EXPECT_EQ(join.evictions(), 0);
}

// A page held by items on their way elsewhere (none waits here) is no reason to let the windows
// go, even while the other scan waits too.
TEST(ScanJoin, APageHeldElsewhereLeavesTheWindowsAlone) {
  Collected got;
  ScanJoin join(kKeys, 150, got.sinks());
  page(join, 0, JoinSide::Base, {onPage(item("a", "1"), 1)});
  page(join, 0, JoinSide::Peer, {item("b", "1"), item("b", "2")});  // full
  std::atomic<bool> held{true};
  std::thread peerScanner([&] { EXPECT_TRUE(join.waitForRoom(0, JoinSide::Peer, nullptr)); });
  std::thread baseScanner([&] {
    EXPECT_TRUE(join.waitForRoom(0, JoinSide::Base, [&] { return held ? fakePage(0) : nullptr; }));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(got.baseLeft.empty());
  EXPECT_TRUE(got.peerLeft.empty());
  held = false;
  baseScanner.join();
  page(join, 0, JoinSide::Base, {item("b", "1")});
  peerScanner.join();
  EXPECT_EQ(got.pairs, (std::vector<std::string>{"b/1=b/1"}));
}

TEST(ScanJoin, ClosingEndsWaitsAndRefusesItems) {
  Collected got;
  ScanJoin join(kKeys, 100, got.sinks());
  page(join, 0, JoinSide::Base, {item("a", "1"), item("a", "2")});
  std::thread waiter([&] { EXPECT_FALSE(join.waitForRoom(0, JoinSide::Base, nullptr)); });
  join.close();
  waiter.join();
  std::vector<ScannedItem> late;
  late.push_back(item("a", "1"));
  EXPECT_FALSE(join.offerPage(0, JoinSide::Peer, late));
  EXPECT_TRUE(got.pairs.empty());
}

TEST(ScanJoin, AStoppedSinkStopsTheWaiters) {
  Collected got;
  got.goOn = false;
  ScanJoin join(kKeys, 100, got.sinks());
  page(join, 0, JoinSide::Base, {item("a", "1"), item("a", "2")});
  page(join, 0, JoinSide::Peer, {item("b", "1"), item("b", "2")});
  bool baseGoesOn = true;
  std::thread base([&] { baseGoesOn = join.waitForRoom(0, JoinSide::Base, nullptr); });
  const bool peerGoesOn = join.waitForRoom(0, JoinSide::Peer, nullptr);
  // The scanner that sent the items on learns that the pipeline stops; the other is ended by the
  // close that follows a stop, if it still waits.
  join.close();
  base.join();
  EXPECT_FALSE(baseGoesOn && peerGoesOn);
  EXPECT_EQ(got.baseLeft.size() + got.peerLeft.size(), 1u) << "nothing after the refusal";
}

}  // namespace

// Items waiting for their partner are held against the budget the join is charged to, over its
// limit if need be, and given back as they pair or go on; while they wait, the other side's
// scanner of their segment is told that its page may free them.
namespace {

TEST(ScanJoin, HoldsItsWaitingItemsAgainstTheChargedBudget) {
  Collected got;
  ByteBudget budget(150);
  ScanJoin join(kKeys, 1 << 20, got.sinks(), &budget);
  page(join, 0, JoinSide::Base, {item("a", "1"), item("a", "2")});
  EXPECT_EQ(budget.held(), 200u);  // over the limit: never waited for
  EXPECT_TRUE(join.partnerWaits(0, JoinSide::Peer));
  EXPECT_FALSE(join.partnerWaits(0, JoinSide::Base));
  EXPECT_FALSE(join.partnerWaits(1, JoinSide::Peer));
  page(join, 0, JoinSide::Peer, {item("a", "1")});
  EXPECT_EQ(budget.held(), 100u);
  join.scanEnded(0, JoinSide::Peer);
  EXPECT_EQ(budget.held(), 0u);  // the rest went on as a leftover
  EXPECT_FALSE(join.partnerWaits(0, JoinSide::Peer));
  EXPECT_EQ(got.baseLeft, std::vector<std::string>{"a/2"});
}

}  // namespace
