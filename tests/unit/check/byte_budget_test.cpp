// Memory bounded in bytes: the budget itself, and a pipeline whose peer is slower than its scan,
// with large items, holding no more than its budgets allow.

#include "check/byte_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "check/footprint.h"
#include "check/pipeline.h"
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

TEST(ByteBudget, HoldsWhatFitsAndOneUnitLargerThanItWhenEmpty) {
  ByteBudget budget(100);
  EXPECT_TRUE(budget.acquire(60));
  EXPECT_TRUE(budget.acquire(40));
  EXPECT_EQ(budget.held(), 100u);
  budget.release(100);
  EXPECT_TRUE(budget.acquire(0));
  EXPECT_TRUE(budget.acquire(500));  // nothing else held: passes alone
  EXPECT_EQ(budget.held(), 500u);
  budget.release(500);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.peak(), 500u);
}

// An acquire that does not fit returns only after enough has been released; one larger than the
// whole budget only once nothing at all is held.
TEST(ByteBudget, WaitsUntilReleased) {
  struct Case {
    std::size_t held, wanted;
  };
  for (const Case& c : {Case{60, 50}, Case{10, 500}}) {
    SCOPED_TRACE(c.wanted);
    ByteBudget budget(100);
    ASSERT_TRUE(budget.acquire(c.held));
    std::atomic<bool> released{false};
    bool acquired = false;
    bool releasedBefore = false;
    std::thread waiter([&] {
      acquired = budget.acquire(c.wanted);
      releasedBefore = released.load();
    });
    released.store(true);
    budget.release(c.held);
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(releasedBefore);
    EXPECT_EQ(budget.held(), c.wanted);
  }
}

// With a slack, an acquire that had to wait goes on only once the slack is free beyond its own
// bytes, so that a full budget does not wake it for every unit released; one that needs more than
// the budget less its slack waits until nothing is held.
TEST(ByteBudget, WaiterWithSlackGoesOnOnlyOnceTheSlackIsFreeToo) {
  struct Case {
    std::size_t held, wanted;
    std::vector<std::size_t> releases;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {95, 10, {10, 5}, false},  // 10 would fit, 10 + 20 do not
      {95, 10, {10, 15}, true},  // 30 free
      {95, 10, {25}, true},
      {50, 90, {30}, false},  // 90 > 100 - 20: only an empty budget will do
      {50, 90, {30, 20}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.held << " held, " << c.wanted << " wanted");
    ByteBudget budget(100, 20);
    ASSERT_TRUE(budget.acquire(c.held));
    bool acquired = false;
    std::thread waiter([&] { acquired = budget.acquire(c.wanted); });
    ASSERT_TRUE(test::eventually([&] { return budget.waiting() == 1; }));
    for (std::size_t bytes : c.releases) budget.release(bytes);
    if (!c.admitted) {
      // A release that let it in would have woken it before this close.
      budget.close();
      waiter.join();
      EXPECT_FALSE(acquired);
      continue;
    }
    waiter.join();
    EXPECT_TRUE(acquired);
  }
}

TEST(ByteBudget, CloseFailsWaitingAndLaterAcquires) {
  ByteBudget budget(100);
  ASSERT_TRUE(budget.acquire(100));
  std::optional<bool> waited;
  std::thread waiter([&] { waited = budget.acquire(1); });
  budget.close();
  waiter.join();
  EXPECT_EQ(waited, false);
  EXPECT_FALSE(budget.acquire(0));
  EXPECT_EQ(budget.held(), 100u);
}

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

    PipelineSpec spec;
    spec.scanners = kScanners;
    spec.pageSize = kPageSize;
    spec.scanLimit = 1'000'000;
    spec.decoders = 2;
    spec.lookups = 4;
    spec.lookupLimit = 1'000'000;
    spec.lookupBatch = c.batch;
    spec.pageBytes = c.pageBudget;
    spec.itemBytes = c.itemBudget;
    spec.scanFailed = [](int64_t, const std::string& cause) { return cause; };
    std::map<std::string, std::pair<std::size_t, std::size_t>> budgets;
    const BudgetObserver observer = [&](std::string_view name, std::size_t limit,
                                        std::size_t peak) {
      budgets[std::string(name)] = {limit, peak};
    };
    const Roles roles{"source", "target", "src", "dst", "L"};
    const KeySchema keys{"pk", ""};
    AcceptAll check;
    Sample everything(0, 0);
    test::FakeClock clock;
    auto counts =
        runPipeline(spec, {roles, base, peer, check, everything, keys, clock, nullptr, &observer});
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->compared, c.items);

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
