// Memory bounded in bytes: a pipeline whose peer is slower than its scan, with large items, holds
// no more than its budgets allow.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "check/footprint.h"
#include "check/pipeline.h"
#include "console/fatal_lines.h"
#include "support/fake_clock.h"
#include "support/fake_dynamo.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;
using test::FakeDynamo;
using test::FakeTable;
using test::LaterAnswers;
using test::N;
using test::S;

// Settles every answer as equal, counting nothing itself.
class AcceptAll final : public ItemCheck {
 public:
  Outcome settle(ScannedItem&, const PeerAnswer&) override { return Outcome::Equal; }
};

AttributeMap largeItem(int i, std::size_t size) {
  return {{"pk", S(fmt::format("k{:04}", i))}, {"blob", S(std::string(size, 'x'))}};
}

// A table of large items scanned by two segments, and a peer that answers one request at a time,
// slowly. The scan outruns the peer, so what the pipeline holds is bounded by its budgets alone:
// at every page the base serves, the items served and not yet answered must fit into what the
// scanners hold in hand plus the two budgets. A budget smaller than one item still lets every item
// through, one at a time.
TEST(PipelineBytes, SlowPeerKeepsTheScanWithinTheBudgets) {
  constexpr std::size_t kItemSize = 6000;
  constexpr int64_t kPageSize = 4;
  constexpr int64_t kScanners = 2;
  const std::size_t itemBytes = footprint(largeItem(0, kItemSize));
  struct Case {
    std::string name;
    int items;
    std::size_t pageBudget, itemBudget;
    int64_t batch;
  };
  const std::vector<Case> cases = {
      {"budgets of a few items", 300, 10 * itemBytes, 10 * itemBytes, 1},
      {"budgets of a few items, batches", 300, 10 * itemBytes, 10 * itemBytes, 8},
      {"budgets smaller than one item", 40, itemBytes / 2, itemBytes / 2, 1},
      {"budgets smaller than one item, batches", 40, itemBytes / 2, itemBytes / 2, 8},
  };
  auto log = test::captureLog();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDynamo base;
    FakeDynamo peer;
    FakeTable table{{{"pk", "HASH"}}, {}, c.items, {}};
    for (int i = 0; i < c.items; ++i) table.items.push_back(largeItem(i, kItemSize));
    base.tables["src"] = table;
    peer.tables["dst"] = table;
    peer.answerLater({1, LaterAnswers::Order::AsSent, 200us});

    std::mutex mutex;  // guards served and mostHeld
    int64_t served = 0;
    int64_t mostHeld = 0;
    base.onScan = [&](const ScanRequest&, const ScanPage& page) {
      std::lock_guard lock(mutex);
      served += static_cast<int64_t>(page.items.size());
      mostHeld = std::max(mostHeld, served - peer.keysAnswered());
    };

    const Roles roles{Side::Source, "source", "target", "src", "dst"};
    PassPlan pass;
    pass.roles = roles;
    pass.scanParallel = kScanners;
    pass.pageLimit = kPageSize;
    pass.scanRate = 1'000'000;
    pass.decoders = 2;
    pass.checkParallel = 4;
    pass.lookupRate = 1'000'000;
    pass.lookupBatchSize = c.batch;
    pass.pageBytes = c.pageBudget;
    pass.itemBytes = c.itemBudget;
    std::map<std::string, std::pair<std::size_t, std::size_t>> budgets;
    const BudgetObserver observer = [&](std::string_view name, std::size_t limit,
                                        std::size_t peak) {
      budgets[std::string(name)] = {limit, peak};
    };
    const KeySchema keys{"pk", ""};
    AcceptAll check;
    Sample everything(0, 0);
    test::FakeClock clock;
    NoEvents quiet;
    auto counts = runPipeline(pass, {.scanned = base,
                                     .lookedUp = peer,
                                     .itemCheck = check,
                                     .sampler = everything,
                                     .keys = keys,
                                     .clock = clock,
                                     .events = quiet,
                                     .budgetObserver = &observer});
    ASSERT_TRUE(counts) << fatalLine(counts.error(), "L");
    EXPECT_EQ(counts->base.compared, c.items);

    const std::size_t pageBytes = kPageSize * itemBytes;
    const int64_t bound = kScanners * kPageSize +
                          static_cast<int64_t>(std::max(c.pageBudget, pageBytes) / itemBytes) +
                          static_cast<int64_t>(std::max(c.itemBudget, itemBytes) / itemBytes);
    EXPECT_LE(mostHeld, bound);
    EXPECT_LT(bound, c.items / 2);
    // The budgets themselves never held more than their limit, or one unit alone.
    EXPECT_EQ(budgets["pages"].first, c.pageBudget);
    EXPECT_LE(budgets["pages"].second, std::max(c.pageBudget, pageBytes + 1024));
    EXPECT_EQ(budgets["items"].first, c.itemBudget);
    EXPECT_LE(budgets["items"].second, std::max(c.itemBudget, itemBytes));
  }
}

}  // namespace

// With the peer scanned, the pages' budget also holds the items waiting in the join. Many
// segments scanned at once on a budget of a few items, with the peer's scans in step and out of
// step (its table lacks every third item, so the base's wait for partners that never come): the
// scanners never wait on each other through the budget, and every item is settled.
namespace {

TEST(PipelineBytes, ScanningThePeerOnATinyBudgetEndsWithEveryItemSettled) {
  constexpr std::size_t kItemSize = 3000;
  const std::size_t itemBytes = footprint(largeItem(0, kItemSize));
  for (const bool gaps : {false, true}) {
    SCOPED_TRACE(gaps ? "peer lacks every third item" : "same items");
    FakeDynamo base;
    FakeDynamo peer;
    constexpr int kItems = 240;
    FakeTable table{{{"pk", "HASH"}}, {}, kItems, {}};
    FakeTable peerTable = table;
    for (int i = 0; i < kItems; ++i) {
      table.items.push_back(largeItem(i, kItemSize));
      if (!gaps || i % 3 != 0) peerTable.items.push_back(largeItem(i, kItemSize));
    }
    base.tables["src"] = table;
    peer.tables["dst"] = peerTable;

    PassPlan pass;
    pass.roles = Roles{Side::Source, "source", "target", "src", "dst"};
    pass.scanParallel = 8;
    pass.totalSegments = 8;
    pass.pageLimit = 4;
    pass.scanRate = 1'000'000;
    pass.decoders = 4;
    pass.checkParallel = 4;
    pass.lookupRate = 1'000'000;
    pass.pageBytes = 2 * itemBytes;
    pass.itemBytes = 2 * itemBytes;
    pass.joinBytes = 2 * itemBytes;
    pass.peerScanned = true;
    const KeySchema keys{"pk", ""};
    AcceptAll check;
    Sample everything(0, 0);
    test::FakeClock clock;
    NoEvents quiet;
    auto counts = runPipeline(pass, {.scanned = base,
                                     .lookedUp = peer,
                                     .itemCheck = check,
                                     .sampler = everything,
                                     .keys = keys,
                                     .clock = clock,
                                     .events = quiet});
    ASSERT_TRUE(counts) << fatalLine(counts.error(), "L");
    EXPECT_EQ(counts->base.compared, kItems);
    EXPECT_EQ(counts->base.scanMatched.value_or(0) + counts->base.lookedUp.value_or(0), kItems);
  }
}

}  // namespace
