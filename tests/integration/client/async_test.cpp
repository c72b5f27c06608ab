// The client's asynchronous lookups on the wire: many lookups in flight from one thread,
// BatchGetItem and read options against DynamoDB Local, and, through the fault-injecting
// endpoint, time limits too large for the deadline arithmetic and a throttling window that the
// adaptive rate rides out.

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <set>

#include "harness.h"

namespace {

using namespace quorlet;
using harness::text;

// Counts answers until every one expected has come.
class Answers {
 public:
  void add(bool ok) {
    std::lock_guard lock(mutex_);
    (ok ? ok_ : failed_) += 1;
    changed_.notify_all();
  }
  void waitFor(int total) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ok_ + failed_ >= total; });
  }
  int ok() {
    std::lock_guard lock(mutex_);
    return ok_;
  }
  int failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  std::mutex mutex_;  // guards ok_ and failed_
  std::condition_variable changed_;
  int ok_ = 0;
  int failed_ = 0;
};

int threadsOfThisProcess() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

std::set<std::string> namesOf(const AttributeMap& item) {
  std::set<std::string> names;
  for (const auto& [name, value] : item) names.insert(name);
  return names;
}

class AsyncDynamoDbLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_ = harness::ddbEndpoint();
    ASSERT_FALSE(endpoint_.empty());
    ASSERT_TRUE(harness::seedFixtures(endpoint_));
  }
  void thousandLookups(int ioThreads);
  std::string endpoint_;
};

// A thousand lookups in flight at once, sent from one thread, over 25 connections: they hold
// no thread each, and each gets exactly one answer, with one I/O thread or several.
TEST_F(AsyncDynamoDbLocal, AThousandLookupsInFlightFromOneThread) {
  for (const int ioThreads : {1, 4}) {
    SCOPED_TRACE(std::to_string(ioThreads) + " I/O threads");
    thousandLookups(ioThreads);
  }
}

void AsyncDynamoDbLocal::thousandLookups(int ioThreads) {
  harness::ClientSettings settings;
  settings.maxConnections = 25;
  settings.ioThreads = ioThreads;
  auto client = harness::makeClient(endpoint_, settings);
  const int threadsBefore = threadsOfThisProcess();
  constexpr int kLookups = 1024;
  Answers answers;
  std::atomic<int> found{0};
  for (int i = 0; i < kLookups; ++i) {
    GetItemRequest request;
    request.tableName = "client_hash";
    char pk[16];
    std::snprintf(pk, sizeof pk, "item-%02d", i % 32);  // 25 items: 7 of 32 keys have none
    request.key = {{"pk", text(pk)}};
    client->getItemAsync(request, [&](Result<GetItemResponse> r) {
      if (r && r->item) found.fetch_add(1);
      answers.add(r.has_value());
    });
  }
  // Every lookup has been handed over; none of them took a thread of its own.
  EXPECT_LE(threadsOfThisProcess(), threadsBefore + 1);
  answers.waitFor(kLookups);
  EXPECT_EQ(answers.ok(), kLookups);
  EXPECT_EQ(found.load(), kLookups / 32 * 25);
}

TEST_F(AsyncDynamoDbLocal, BatchGetItemReadsFoundAndMissingKeysWithReadOptions) {
  auto client = harness::makeClient(endpoint_);
  BatchGetRequest request;
  request.tableName = "client_hash";
  for (const char* pk : {"item-03", "item-99", "item-11", "item-24", "no-such-item"}) {
    request.keys.push_back({{"pk", text(pk)}});
  }
  request.consistentRead = true;
  request.projection = {"pk", "n"};
  std::promise<Result<BatchGetResponse>> answered;
  client->batchGetItemAsync(request,
                            [&](Result<BatchGetResponse> r) { answered.set_value(std::move(r)); });
  auto response = answered.get_future().get();
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_TRUE(response->failed.empty());
  std::set<std::string> pks;
  for (const auto& item : response->items) {
    pks.insert(*findAttribute(item, "pk")->s());
    EXPECT_EQ(namesOf(item), (std::set<std::string>{"pk", "n"}));
  }
  EXPECT_EQ(pks, (std::set<std::string>{"item-03", "item-11", "item-24"}));

  // Keys at the edges of the wire format come back as scanned.
  ScanRequest scan;
  scan.tableName = "client_keys";
  auto page = client->scan(scan);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->items.size(), 3u);
  BatchGetRequest edges;
  edges.tableName = "client_keys";
  for (const auto& item : page->items) {
    edges.keys.push_back({{"pk", *findAttribute(item, "pk")}, {"sk", *findAttribute(item, "sk")}});
  }
  std::promise<Result<BatchGetResponse>> edgesAnswered;
  client->batchGetItemAsync(
      edges, [&](Result<BatchGetResponse> r) { edgesAnswered.set_value(std::move(r)); });
  auto edgeItems = edgesAnswered.get_future().get();
  ASSERT_TRUE(edgeItems) << edgeItems.error().message;
  EXPECT_TRUE(edgeItems->failed.empty());
  ASSERT_EQ(edgeItems->items.size(), 3u);
  for (const auto& item : page->items) {
    EXPECT_NE(std::find(edgeItems->items.begin(), edgeItems->items.end(), item),
              edgeItems->items.end())
        << renderAttributeMap(item);
  }
}

// Names a projection expression cannot hold as they are (a reserved word, a dot, a blank, one
// that looks like a placeholder) are read through Scan, GetItem and BatchGetItem alike.
TEST_F(AsyncDynamoDbLocal, ProjectionsOfOddNames) {
  auto client = harness::makeClient(endpoint_);
  const std::vector<std::string> projection = {"size", "a.b", "with blank", "#p0", "pk"};
  const std::set<std::string> want(projection.begin(), projection.end());

  ScanRequest scan;
  scan.tableName = "client_names";
  scan.projection = projection;
  scan.consistentRead = true;
  auto page = client->scan(scan);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(namesOf(page->items[0]), want);
  const AttributeValue* dotted = findAttribute(page->items[0], "a.b");
  ASSERT_TRUE(dotted && dotted->s());
  EXPECT_EQ(*dotted->s(), "dot");

  GetItemRequest get;
  get.tableName = "client_names";
  get.key = {{"pk", text("odd")}};
  get.projection = projection;
  std::promise<Result<GetItemResponse>> got;
  client->getItemAsync(get, [&](Result<GetItemResponse> r) { got.set_value(std::move(r)); });
  auto item = got.get_future().get();
  ASSERT_TRUE(item) << item.error().message;
  ASSERT_TRUE(item->item);
  EXPECT_EQ(namesOf(*item->item), want);

  BatchGetRequest batch;
  batch.tableName = "client_names";
  batch.keys = {get.key};
  batch.projection = projection;
  std::promise<Result<BatchGetResponse>> batched;
  client->batchGetItemAsync(batch,
                            [&](Result<BatchGetResponse> r) { batched.set_value(std::move(r)); });
  auto items = batched.get_future().get();
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->items.size(), 1u);
  EXPECT_EQ(items->items[0], *item->item);
}

class AsyncFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* endpoint = std::getenv("DDB_ENDPOINT");
    if (endpoint == nullptr || *endpoint == '\0') return;
    if (!harness::seedFixtures(endpoint)) return;
    server_ = new harness::FaultServer(endpoint);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(harness::ddbEndpoint().empty());
    ASSERT_NE(server_, nullptr) << "seeding or starting tests/fault/server.mjs failed";
    ASSERT_TRUE(server_->ok()) << "tests/fault/server.mjs did not print its port";
    server_->reset();
  }

  // Sends `count` lookups of client_hash at once and waits for every answer; the error texts.
  static std::vector<std::string> lookUp(DynamoClient& client, int count) {
    Answers answers;
    std::mutex mutex;
    std::vector<std::string> errors;
    for (int i = 0; i < count; ++i) {
      GetItemRequest request;
      request.tableName = "client_hash";
      char pk[16];
      std::snprintf(pk, sizeof pk, "item-%02d", i % 25);
      request.key = {{"pk", text(pk)}};
      client.getItemAsync(request, [&](Result<GetItemResponse> r) {
        if (!r) {
          std::lock_guard lock(mutex);
          errors.push_back(r.error().message);
        }
        answers.add(r && r->item);
      });
    }
    answers.waitFor(count);
    EXPECT_EQ(answers.ok() + static_cast<int>(errors.size()), count);
    return errors;
  }

  static inline harness::FaultServer* server_ = nullptr;
};

// Before, such limits overflowed the deadline: every request failed at once, waiting for a
// connection "beyond" its time limit.
TEST_F(AsyncFaults, TimeLimitsTooLargeForTheDeadlineSaturate) {
  harness::ClientSettings settings;
  settings.requestTimeoutMs = INT64_MAX;
  settings.connectTimeoutMs = INT64_MAX;
  settings.maxConnections = 1;
  auto client = harness::makeClient(server_->url(), settings);
  auto got = client->getItem("client_hash", {{"pk", text("item-01")}});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->item);
  EXPECT_TRUE(lookUp(*client, 5).empty());
}

// A throttling window longer than the whole retry budget (three retries wait at most 7 s): the
// plain client turns it into errors; with adaptive rate every lookup, single or batched, slows
// down and gets its answer.
TEST_F(AsyncFaults, AdaptiveRateRidesOutAThrottlingWindow) {
  const std::string window = R"([{"op":"*","action":"throttle","forMs":7500}])";
  server_->addRules(window);
  const auto plain = lookUp(*harness::makeClient(server_->url()), 4);
  ASSERT_EQ(plain.size(), 4u);
  for (const auto& e : plain) {
    EXPECT_EQ(e.rfind("ProvisionedThroughputExceededException: The level of configured", 0), 0u)
        << e;
  }

  server_->reset();
  server_->addRules(window);
  harness::ClientSettings settings;
  settings.adaptiveRate = true;
  auto adaptive = harness::makeClient(server_->url(), settings);
  BatchGetRequest batch;
  batch.tableName = "client_hash";
  for (const char* pk : {"item-05", "item-06", "item-77"}) batch.keys.push_back({{"pk", text(pk)}});
  std::promise<Result<BatchGetResponse>> batched;
  adaptive->batchGetItemAsync(batch,
                              [&](Result<BatchGetResponse> r) { batched.set_value(std::move(r)); });
  EXPECT_TRUE(lookUp(*adaptive, 40).empty());
  auto batchAnswer = batched.get_future().get();
  ASSERT_TRUE(batchAnswer) << batchAnswer.error().message;
  EXPECT_TRUE(batchAnswer->failed.empty());
  EXPECT_EQ(batchAnswer->items.size(), 2u);

  int throttled = 0;
  for (const auto& entry : server_->log()) throttled += entry.action == "throttle";
  EXPECT_GE(throttled, 41);  // every lookup met the window at least once
}

}  // namespace
