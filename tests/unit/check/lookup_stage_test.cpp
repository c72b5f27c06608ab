// The lookup stage on its own: how many requests it keeps out, how it cuts batches out of the
// item queue, how it matches a batch's answer back to the items, how it paces its requests, and
// how it stops. The item queue is filled by the test, so batches are cut exactly.

#include "check/lookup_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "console/console_lines.h"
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

const std::string kThrottled =
    "ProvisionedThroughputExceededException: Rate exceeded\n\tstatus code: 400, request id: "
    "fake-2";
const std::string kBatchRefused =
    "ValidationException: batch refused\n\tstatus code: 400, request id: fake-4";

AttributeMap keyOf(const std::string& pk, int sk) {
  return {{"pk", S(pk)}, {"sk", N(std::to_string(sk))}};
}

ScannedItem scanned(const std::string& pk, int sk = 0) {
  return ScannedItem{keyOf(pk, sk), {}, 100};
}

// What the stage handed over for one item.
struct Settled {
  std::string answer;  // "found <val>", "missing" or "failed <error>"
  bool operator==(const Settled&) const = default;
};

// Records each item's answer by its key text ("pk/sk"). Thread-safe.
class RecordingCheck final : public ItemCheck {
 public:
  Outcome settle(ScannedItem& item, const PeerAnswer& answer) override {
    std::string key = *item.key[0].second.s() + "/" + *item.key[1].second.n();
    std::string text;
    Outcome outcome = Outcome::Equal;
    if (answer.error) {
      text = "failed " + *answer.error;
      outcome = Outcome::Error;
    } else if (answer.item) {
      const AttributeValue* val = findAttribute(*answer.item, "val");
      text = "found " + (val ? *val->n() : std::string("?"));
    } else {
      text = "missing";
      outcome = Outcome::Missing;
    }
    std::lock_guard lock(mutex_);
    settled_[key].push_back(text);
    return outcome;
  }

  std::map<std::string, std::vector<std::string>> settled() const {
    std::lock_guard lock(mutex_);
    return settled_;
  }

 private:
  mutable std::mutex mutex_;  // guards settled_
  std::map<std::string, std::vector<std::string>> settled_;
};

// The threads this process has now.
std::size_t threadsNow() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++threads;
  }
  return threads;
}

// A peer that notes the fake clock's time of every lookup request and, when asked, the most
// threads the process had when one was sent.
class TimedPeer final : public FakeDynamo {
 public:
  explicit TimedPeer(Clock& clock) : clock_(clock) {}
  bool countThreads = false;  // set before the peer is shared
  void getItemAsync(const GetItemRequest& request, GetItemDone done) override {
    note();
    ++tNested;
    {
      std::lock_guard lock(mutex_);
      mostNested_ = std::max(mostNested_, tNested);
    }
    FakeDynamo::getItemAsync(request, std::move(done));
    --tNested;
  }
  // As a service that writes number texts its own way: every number of the items a batch answers
  // comes back with a fraction (1 as 1.0), the sort keys too.
  bool numbersWithFractions = false;  // set before the peer is shared
  void batchGetItemAsync(const BatchGetRequest& request, BatchGetDone done) override {
    note();
    if (!numbersWithFractions) {
      FakeDynamo::batchGetItemAsync(request, std::move(done));
      return;
    }
    FakeDynamo::batchGetItemAsync(request, [done = std::move(done)](Result<BatchGetResponse> got) {
      if (got) {
        for (auto& item : got->items) {
          for (auto& [name, value] : item) {
            if (value.n()) value = N(*value.n() + ".0");
          }
        }
      }
      done(std::move(got));
    });
  }
  std::vector<Clock::TimePoint> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }
  std::size_t mostThreads() const {
    std::lock_guard lock(mutex_);
    return mostThreads_;
  }
  // The most GetItem calls under way at once on one thread: more than one when a lookup is sent
  // from within the answer of another.
  int mostNested() const {
    std::lock_guard lock(mutex_);
    return mostNested_;
  }

 private:
  void note() {
    const std::size_t threads = countThreads ? threadsNow() : 0;
    std::lock_guard lock(mutex_);
    times_.push_back(clock_.now());
    mostThreads_ = std::max(mostThreads_, threads);
  }
  Clock& clock_;
  mutable std::mutex mutex_;  // guards times_, mostThreads_ and mostNested_
  std::vector<Clock::TimePoint> times_;
  std::size_t mostThreads_ = 0;
  int mostNested_ = 0;
  static thread_local int tNested;
};

thread_local int TimedPeer::tNested = 0;

// A clock whose sleeps last until the test opens its gate; time then moves on to their deadlines.
class GateClock final : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleepUntil(TimePoint deadline) override {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    opened_.wait(lock, [&] { return open_; });
    --sleepers_;
    if (deadline > now_) now_ = deadline;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  int sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
  }

 private:
  mutable std::mutex mutex_;  // guards now_, open_ and sleepers_
  std::condition_variable opened_;
  TimePoint now_{std::chrono::hours(1)};
  bool open_ = false;
  int sleepers_ = 0;
};

// One stage over a queue the test fills, against a peer table of 200 items k000..k199 (sort key
// i % 3, "val" i * 10).
struct Rig {
  Rig() {
    FakeTable table{{{"pk", "HASH"}, {"sk", "RANGE"}}, {}, std::nullopt, {}};
    for (int i = 0; i < 200; ++i) {
      AttributeMap item = keyOf(fmt::format("k{:03}", i), i % 3);
      item.emplace_back("val", N(std::to_string(i * 10)));
      table.items.push_back(std::move(item));
    }
    peer.tables["dst"] = table;
  }

  void push(ScannedItem item) {
    ASSERT_TRUE(budget.acquire(item.bytes));
    ASSERT_TRUE(queue.push(std::move(item)));
  }

  // Runs a stage over what is queued, until the queue is closed and drained (or `stopped` set).
  TableSummary run(LookupSettings settings, int64_t perSecond = 1'000'000) {
    RateLimiter limiter(perSecond, clock);
    LookupStage stage(settings, {peer, table, keys, check, clock, limiter, label});
    return stage.run(queue, budget, stopped).value();
  }

  // Queues `items`, closes the queue and runs a stage.
  TableSummary runOver(std::vector<ScannedItem> items, LookupSettings settings,
                       int64_t perSecond = 1'000'000) {
    for (auto& item : items) push(std::move(item));
    queue.close();
    return run(settings, perSecond);
  }

  // What the pipeline does when it fails.
  void stop() {
    stopped.store(true);
    queue.close();
    budget.close();
  }

  // The bytes of the items still queued: all that the budget may hold once a stage that was
  // stopped has returned.
  std::size_t queuedBytes() {
    std::vector<ScannedItem> left;
    queue.popSome(left, 1000);
    return left.size() * 100;
  }

  test::FakeClock clock;
  TimedPeer peer{clock};
  RecordingCheck check;
  const KeySchema keys{"pk", "sk"};
  const std::string table = "dst";
  ConsoleLines label{"L"};
  BoundedQueue<ScannedItem> queue{4096};
  ByteBudget budget{1 << 30};
  std::atomic<bool> stopped{false};
};

std::vector<ScannedItem> distinct(int count, int from = 0) {
  std::vector<ScannedItem> items;
  for (int i = from; i < from + count; ++i) {
    items.push_back(scanned(fmt::format("k{:03}", i), i % 3));
  }
  return items;
}

class LookupStageTest : public ::testing::Test {
 protected:
  void SetUp() override { log_ = test::captureLog(); }
  std::shared_ptr<test::CaptureWriter> log_;
};

std::vector<std::string> sortedTexts(const std::vector<AttributeMap>& maps) {
  std::vector<std::string> texts;
  for (const auto& map : maps) texts.push_back(renderAttributeMap(map));
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A batch takes what the queue holds, up to the batch size; a key already in the batch opens the
// next one (a partition key with another sort key is another key).
TEST_F(LookupStageTest, BatchesAreCutFromTheQueueWithoutRepeatingAKey) {
  struct Case {
    std::string name;
    std::vector<ScannedItem> items;
    int64_t batchSize;
    std::vector<std::size_t> batches;
  };
  std::vector<Case> cases;
  cases.push_back({"full batches and the rest", distinct(25), 10, {10, 10, 5}});
  cases.push_back({"one batch of a hundred", distinct(100), 100, {100}});
  cases.push_back({"single lookups", distinct(5), 1, {}});
  cases.push_back({"repeated keys",
                   {scanned("k001", 1), scanned("k002", 2), scanned("k001", 1), scanned("k004", 1),
                    scanned("k001", 1)},
                   10,
                   {2, 2, 1}});
  cases.push_back({"same partition key, other sort keys",
                   {scanned("k001", 1), scanned("k001", 2), scanned("k001", 0)},
                   10,
                   {3}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const auto count = static_cast<int64_t>(c.items.size());
    std::vector<AttributeMap> keys;
    for (const auto& item : c.items) keys.push_back(item.key);

    TableSummary counts = rig.runOver(std::move(c.items), {3, c.batchSize, 1});
    EXPECT_EQ(counts.compared, count);
    EXPECT_EQ(rig.peer.batchSizes(), c.batches);
    if (c.batches.empty()) {
      // Single lookups go out from whichever thread refills a slot, so two sends may pass each
      // other on their way to the peer; each key still goes out exactly once. (Their query lines
      // keep the queue's order: the next test.)
      EXPECT_EQ(sortedTexts(rig.peer.gets()), sortedTexts(keys));
    } else {
      EXPECT_EQ(rig.peer.gets(), keys);  // in the order of the queue
    }
    EXPECT_EQ(rig.budget.held(), 0u);
    EXPECT_EQ(rig.peer.times().size(), c.batches.empty() ? keys.size() : c.batches.size());
  }
}

// One "query peer with key" line per item as it goes into a request, in the order of the queue,
// whether the items go one at a time or in batches (an item whose key opens the next batch is
// announced once) and in whatever order the answers come back.
TEST_F(LookupStageTest, QueryLineOfEachItemInTheOrderOfTheQueue) {
  struct Mode {
    std::string name;
    LookupSettings settings;
    LaterAnswers::Order order;
  };
  const std::vector<Mode> modes = {
      {"GetItem", {3, 1, 1}, LaterAnswers::Order::Reversed},
      {"batches of 2", {3, 2, 0}, LaterAnswers::Order::Shuffled},
  };
  const std::vector<std::pair<std::string, int>> keys = {{"k010", 1}, {"k011", 2}, {"k010", 1},
                                                         {"k012", 0}, {"k013", 1}, {"k011", 2}};
  std::vector<std::string> expected;
  for (const auto& [pk, sk] : keys) {
    expected.push_back("L query peer with key: " + renderAttributeMap(keyOf(pk, sk)));
  }
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    Rig rig;
    rig.peer.answerLater({3, mode.order, 0us});
    std::vector<ScannedItem> items;
    for (const auto& [pk, sk] : keys) items.push_back(scanned(pk, sk));
    const std::size_t before = log_->messages(logging::Level::Debug).size();
    rig.runOver(std::move(items), mode.settings);
    const std::vector<std::string> debug = log_->messages(logging::Level::Debug);
    EXPECT_EQ(std::vector<std::string>(debug.begin() + before, debug.end()), expected);
  }
}

// Whatever the way of looking up, each item gets the answer its own key has: the peer's item, no
// item, or the error of its failed lookup, word for word. In a batch the found items come back in
// another order than their keys, and failed keys come back apart from them; an answer belongs to
// the item with its whole key, not just its partition key.
TEST_F(LookupStageTest, EveryItemGetsTheAnswerOfItsOwnKey) {
  struct Mode {
    std::string name;
    LookupSettings settings;
    bool later;
    LaterAnswers::Order order;
  };
  const std::vector<Mode> modes = {
      {"GetItem", {4, 1, 1}, false, LaterAnswers::Order::AsSent},
      {"batches of 3 settled inside the call", {2, 3, 0}, false, LaterAnswers::Order::AsSent},
      {"GetItem answered later, reversed", {4, 1, 0}, true, LaterAnswers::Order::Reversed},
      {"batches of 3", {2, 3, 1}, false, LaterAnswers::Order::AsSent},
      {"batches of 100 answered later", {2, 100, 2}, true, LaterAnswers::Order::Shuffled},
  };
  // k005 and k150 fail, k300 and k301 are not in the peer table, k007 is asked for with another
  // sort key than the peer's, and k001 with the peer's sort key between two others (all three in
  // one batch of 3, the peer's item coming back for the second).
  const std::map<std::string, std::vector<std::string>> expected = {
      {"k001/0", {"missing"}},
      {"k001/1", {"found 10"}},
      {"k001/2", {"missing"}},
      {"k004/1", {"found 40"}},
      {"k005/2", {"failed " + kThrottled}},
      {"k006/0", {"found 60"}},
      {"k007/2", {"missing"}},
      {"k150/0", {"failed " + kThrottled}},
      {"k151/1", {"found 1510"}},
      {"k300/0", {"missing"}},
      {"k301/1", {"missing"}},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    Rig rig;
    rig.peer.failGetForPk = {"k005", "k150"};
    if (mode.later) rig.peer.answerLater({2, mode.order, 0us});
    std::vector<ScannedItem> items = {scanned("k001", 2), scanned("k001", 1), scanned("k001", 0),
                                      scanned("k004", 1), scanned("k005", 2), scanned("k006", 0),
                                      scanned("k007", 2), scanned("k150", 0), scanned("k151", 1),
                                      scanned("k300", 0), scanned("k301", 1)};
    TableSummary counts = rig.runOver(std::move(items), mode.settings);
    EXPECT_EQ(rig.check.settled(), expected);
    EXPECT_EQ(counts.compared, 11);
    EXPECT_EQ(counts.missing, 5);
    EXPECT_EQ(counts.error, 2);
  }
}

// Keys are matched back by value: a number key answered as 1.0 where it was asked for as 1 is that
// item's answer, not a missing item; and two keys of one value never share a batch.
TEST_F(LookupStageTest, BatchAnswersAreMatchedByTheValueOfTheirKeys) {
  Rig rig;
  rig.peer.numbersWithFractions = true;
  std::vector<ScannedItem> items = distinct(9, 10);
  // The same key as k012/0, written another way, right behind it in the queue.
  items.insert(items.begin() + 3, ScannedItem{{{"pk", S("k012")}, {"sk", N("0.0")}}, {}, 100});
  TableSummary counts = rig.runOver(std::move(items), {1, 5, 1});
  EXPECT_EQ(counts.compared, 10);
  EXPECT_EQ(counts.error, 0);
  auto settled = rig.check.settled();
  for (int i = 10; i < 19; ++i) {
    const std::string key = fmt::format("k{:03}/{}", i, i % 3);
    EXPECT_EQ(settled[key], std::vector<std::string>{fmt::format("found {}.0", i * 10)}) << key;
  }
  // k012/0 and k012/0.0 are one key: the second closed the first batch and began the next.
  EXPECT_EQ(rig.peer.batchSizes(), (std::vector<std::size_t>{3, 5, 2}));
}

// A batch that fails as a whole is a failed lookup of each of its items, with the call's error.
TEST_F(LookupStageTest, FailedBatchCallFailsEachOfItsItems) {
  Rig rig;
  rig.peer.failBatchForPk = {"k012"};
  TableSummary counts = rig.runOver(distinct(15, 10), {1, 5, 1});
  EXPECT_EQ(rig.peer.batchSizes(), (std::vector<std::size_t>{5, 5, 5}));
  auto settled = rig.check.settled();
  ASSERT_EQ(settled.size(), 15u);
  for (int i = 10; i < 25; ++i) {
    const std::string key = fmt::format("k{:03}/{}", i, i % 3);
    const std::string want = i < 15 ? "failed " + kBatchRefused : fmt::format("found {}", i * 10);
    EXPECT_EQ(settled[key], std::vector<std::string>{want}) << key;
  }
  EXPECT_EQ(counts.error, 5);
}

// The stage keeps exactly as many requests out as it may: the peer holds its answers back until
// that many are out, then answers them all, in some order. The items make a whole number of such
// rounds, so that no round waits for the peer's quiet spell (which a slow machine could reach
// while the stage is still sending). However many requests are out, the stage has no more threads
// than its settling pool: a request that is out holds none.
TEST_F(LookupStageTest, KeepsAsManyRequestsOutAsAllowedAndNoMore) {
  struct Case {
    int64_t inFlight, batchSize;
    int settleThreads;
    LaterAnswers::Order order;
    int items = 120;
  };
  const std::vector<Case> cases = {
      {1, 1, 1, LaterAnswers::Order::AsSent},
      {7, 1, 1, LaterAnswers::Order::Reversed, 126},
      {16, 1, 0, LaterAnswers::Order::Shuffled, 128},
      {4, 5, 1, LaterAnswers::Order::Reversed},
      {3, 10, 0, LaterAnswers::Order::Shuffled},
      {1024, 1, 1, LaterAnswers::Order::Shuffled, 2048},
      {1024, 2, 0, LaterAnswers::Order::Reversed, 2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("in flight {}, batch {}, settle threads {}", c.inFlight, c.batchSize,
                             c.settleThreads));
    Rig rig;
    ASSERT_EQ(c.items % (c.inFlight * c.batchSize), 0);
    rig.peer.answerLater(
        {static_cast<std::size_t>(c.inFlight), c.order, 0us, std::chrono::hours(1)});
    rig.peer.countThreads = true;
    // The test's own, the peer's answering thread and whatever the test harness runs.
    const std::size_t threadsBefore = threadsNow();
    TableSummary counts =
        rig.runOver(distinct(c.items), {c.inFlight, c.batchSize, c.settleThreads});
    EXPECT_EQ(counts.compared, c.items);
    EXPECT_EQ(rig.peer.mostOutstanding(), static_cast<std::size_t>(c.inFlight));
    EXPECT_EQ(rig.peer.outstanding(), 0u);
    EXPECT_EQ(rig.budget.held(), 0u);
    EXPECT_LE(rig.peer.mostThreads(), threadsBefore + c.settleThreads);
  }
}

// A batch is sent once the queue runs dry, although the queue stays open and the batch is not
// full.
TEST_F(LookupStageTest, PartialBatchIsSentWhenTheQueueRunsDry) {
  Rig rig;
  for (auto& item : distinct(3)) rig.push(std::move(item));
  TableSummary counts;
  std::thread stage([&] { counts = rig.run({2, 10, 1}); });
  EXPECT_TRUE(test::eventually([&] { return rig.peer.batchSizes().size() == 1; }));
  EXPECT_EQ(rig.peer.batchSizes(), std::vector<std::size_t>{3});
  for (auto& item : distinct(2, 3)) rig.push(std::move(item));
  rig.queue.close();
  stage.join();
  EXPECT_EQ(rig.peer.batchSizes(), (std::vector<std::size_t>{3, 2}));
  EXPECT_EQ(counts.compared, 5);
}

// Once the pipeline stops, the stage sends nothing more, drops what it holds and returns only when
// every request that was out has been answered and settled, whether the stop finds it waiting for
// a request to come back (all its lookups out, more items queued) or for items (the queue empty
// and still open). The peer holds every answer back until the stop is done.
TEST_F(LookupStageTest, StopSendsNothingMoreAndWaitsForWhatIsOut) {
  struct Case {
    std::string name;
    int64_t batchSize;
    int queued;       // items queued before the run
    std::size_t out;  // requests out when the stop comes
  };
  const std::vector<Case> cases = {
      {"all out, GetItem", 1, 60, 3},
      {"all out, batches", 4, 60, 3},
      {"waiting for items, GetItem", 1, 2, 2},
      {"waiting for items, batches", 4, 8, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.peer.answerLater({1000, LaterAnswers::Order::AsSent, 0us, std::chrono::hours(1)});
    for (auto& item : distinct(c.queued)) rig.push(std::move(item));
    TableSummary counts;
    std::thread stage([&] { counts = rig.run({3, c.batchSize, 1}); });
    ASSERT_TRUE(test::eventually([&] { return rig.peer.outstanding() == c.out; }));
    rig.stop();
    rig.peer.answerHeld();
    stage.join();
    const auto sent = static_cast<int64_t>(c.out) * c.batchSize;
    EXPECT_EQ(rig.peer.outstanding(), 0u);
    EXPECT_EQ(rig.peer.mostOutstanding(), c.out);
    EXPECT_EQ(counts.compared, sent);
    EXPECT_EQ(rig.check.settled().size(), static_cast<std::size_t>(sent));
    EXPECT_EQ(rig.peer.gets().size(), static_cast<std::size_t>(sent));
    // Only what is still queued is held: the stage gave back the bytes of every item it took.
    EXPECT_EQ(rig.budget.held(), rig.queuedBytes());
  }
}

// A stop that comes while the stage waits for its turn to send (the rate limit) sends nothing
// more, and gives back the bytes of the items it had taken for the request, and of one it kept
// back for the next batch because its key was already in this one.
TEST_F(LookupStageTest, StopWhileWaitingForTheRateLimitSendsNothing) {
  for (int64_t batchSize : {1, 3}) {
    SCOPED_TRACE(batchSize);
    Rig rig;
    for (auto& item : std::vector<ScannedItem>{scanned("k001", 1), scanned("k002", 2),
                                               scanned("k001", 1), scanned("k003", 0)}) {
      rig.push(std::move(item));
    }
    GateClock clock;
    RateLimiter limiter(1, clock);  // its first token comes one tick after the start
    LookupStage stage({2, batchSize, 1},
                      {rig.peer, rig.table, rig.keys, rig.check, clock, limiter, rig.label});
    TableSummary counts;
    std::thread running([&] { counts = stage.run(rig.queue, rig.budget, rig.stopped).value(); });
    ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
    rig.stop();
    clock.open();
    running.join();
    EXPECT_TRUE(rig.peer.gets().empty());
    EXPECT_EQ(counts.compared, 0);
    EXPECT_EQ(rig.budget.held(), rig.queuedBytes());
  }
}

// Settled where it arrives, a single lookup is refilled and sent from within its answer; but a
// lookup whose answer comes before its send returns (a client that fails at once, say) is not
// refilled there, so that sends never nest one in the other, however many items are queued.
TEST_F(LookupStageTest, LookupsAnsweredWhileBeingSentAreNotRefilledWithinTheSend) {
  for (int settleThreads : {0, 1}) {
    SCOPED_TRACE(settleThreads);
    Rig rig;  // answers every lookup at once, on the sending thread
    TableSummary counts = rig.runOver(distinct(200), {4, 1, settleThreads});
    EXPECT_EQ(counts.compared, 200);
    EXPECT_EQ(rig.check.settled().size(), 200u);
    EXPECT_EQ(rig.peer.mostNested(), 1);
    EXPECT_EQ(rig.budget.held(), 0u);
  }
}

// Single lookups are refilled where they are settled; a refilled lookup that finds no token goes
// back to the dispatcher. A stop that comes while the dispatcher waits for a token, with refilled
// lookups waiting behind it, sends nothing more and gives back the bytes of every item taken.
TEST_F(LookupStageTest, StopWithRefilledLookupsWaitingForATokenSendsNothingMore) {
  Rig rig;
  rig.peer.answerLater({1000, LaterAnswers::Order::AsSent, 0us, std::chrono::hours(1)});
  for (auto& item : distinct(10)) rig.push(std::move(item));
  GateClock clock;
  RateLimiter limiter(1, clock);
  LookupStage stage({2, 1, 1},
                    {rig.peer, rig.table, rig.keys, rig.check, clock, limiter, rig.label});
  TableSummary counts;
  std::thread running([&] { counts = stage.run(rig.queue, rig.budget, rig.stopped).value(); });
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
  clock.open();  // one token per tick: the first two items go out, one tick apart
  ASSERT_TRUE(test::eventually([&] { return rig.peer.outstanding() == 2; }));
  clock.close();
  rig.peer.answerHeld();  // both are settled and refilled, and find no token
  ASSERT_TRUE(test::eventually([&] { return rig.check.settled().size() == 2; }));
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
  rig.stop();
  clock.open();
  running.join();
  EXPECT_EQ(rig.peer.gets().size(), 2u);
  EXPECT_EQ(counts.compared, 2);
  EXPECT_EQ(rig.budget.held(), rig.queuedBytes());
}

// Every request, single or batch, takes one token of the stage's limiter: the first one tick
// after the start, then `limit` per tick.
TEST_F(LookupStageTest, EachRequestTakesOneTokenOfTheStage) {
  struct Case {
    int items;
    int64_t batchSize, limit;
    std::map<int64_t, int> perTick;
  };
  const std::vector<Case> cases = {
      {100,
       1,
       10,
       {{1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}, {6, 10}, {7, 10}, {8, 10}, {9, 10}, {10, 10}}},
      {100, 10, 3, {{1, 3}, {2, 3}, {3, 3}, {4, 1}}},
      {95, 10, 4, {{1, 4}, {2, 4}, {3, 2}}},
      {7, 100, 1, {{1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} items, batch {}, limit {}", c.items, c.batchSize, c.limit));
    Rig rig;
    const Clock::TimePoint start = rig.clock.now();
    rig.runOver(distinct(c.items), {2, c.batchSize, 1}, c.limit);
    std::map<int64_t, int> perTick;
    for (auto at : rig.peer.times()) ++perTick[(at - start) / 1s];
    EXPECT_EQ(perTick, c.perTick);
  }
}

}  // namespace
