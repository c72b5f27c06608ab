// The client's asynchronous lookups against a scripted transport, on a fake clock and fake
// timers: waits between attempts are timers (no thread sleeps), BatchGetItem's rounds and the
// fate of every key, the credentials renewal after an expired-token refusal, and the retry rule
// of adaptive rate. The retry policy itself is tested in http_dynamo_client_test.cpp.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dynamo/http_dynamo_client.h"
#include "support/fake_clock.h"
#include "support/fake_timers.h"
#include "support/scripted_transport.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;
using test::answer;
using test::FakeTimers;

AttributeValue S(std::string v) {
  AttributeValue a;
  a.emplaceS() = std::move(v);
  return a;
}

AttributeMap key(const std::string& pk) {
  return {{"pk", S(pk)}};
}

// Code and message are spliced in without JSON escaping, so neither may hold a quote or a
// backslash. The error texts expected below start with what follows the #, as in
// "ValidationException: Too many items".
std::string errorBody(const std::string& code, const std::string& message) {
  return R"({"__type":"com.amazonaws.dynamodb.v20120810#)" + code + R"(","message":")" + message +
         R"("})";
}

// A BatchGetItem answer for table "t": items found and keys left unprocessed, by pk.
HttpResult batchAnswer(const std::vector<std::string>& found,
                       const std::vector<std::string>& unprocessed) {
  // The pks are pasted in unescaped. With both lists empty the body is
  // {"Responses":{"t":[]},"UnprocessedKeys":{}}, a round that returned nothing and left nothing.
  std::string body = R"({"Responses":{"t":[)";
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0) body += ',';
    body += R"({"pk":{"S":")" + found[i] + R"("},"v":{"S":"x"}})";
  }
  body += R"(]},"UnprocessedKeys":{)";
  if (!unprocessed.empty()) {
    body += R"("t":{"Keys":[)";
    for (size_t i = 0; i < unprocessed.size(); ++i) {
      if (i > 0) body += ',';
      body += R"({"pk":{"S":")" + unprocessed[i] + R"("}})";
    }
    body += "]}";
  }
  body += "}}";
  return answer(200, body);
}

const std::string kThrottleText =
    "ProvisionedThroughputExceededException: slow down\n\tstatus code: 400, request id: ";

HttpResult throttle() {
  return answer(400, errorBody("ProvisionedThroughputExceededException", "slow down"));
}

// Tests fill this with designated initializers, which C++ requires in declaration order, and name
// only the fields they change. A new default here therefore changes every test that leaves the
// field out.
struct Options {
  int maxRetries = 3;
  bool adaptiveRate = false;
  std::shared_ptr<CredentialsSource> credentials;
  // Automatic runs a timer's task before the call that set it returns, so a lookup can go through
  // its retry waits without the test stepping in; Manual holds tasks until runNext().
  FakeTimers::Mode timers = FakeTimers::Mode::Automatic;
};

// Owns a client together with the fakes it runs on. The member order matters: timers is built from
// clock, so clock comes first, and client comes last so that it is destroyed while the transport,
// timers and clock it was given still exist. Tests script the transport after construction and
// before the first lookup.
class AsyncClient {
 public:
  explicit AsyncClient(Options options = {}) : timers(clock, options.timers) {
    DynamoClientSettings settings;
    settings.credentials = {"AKID", "SECRET", ""};
    settings.endpointUrl = "http://127.0.0.1:8000";
    settings.maxRetries = options.maxRetries;
    settings.adaptiveRate = options.adaptiveRate;
    settings.credentialsSource = options.credentials;
    // A constant jitter of 0.5 makes the back-offs exact, so tests can compare waits for equality:
    // 75, 150 and 300 ms after server errors, 750, 1500 and 3000 ms after throttles.
    auto made = makeHttpDynamoClient(settings, transport, timers, clock, [] { return 0.5; });
    EXPECT_TRUE(made);
    client = std::move(*made);
  }

  // The keys of each BatchGetItem request sent, by pk.
  std::vector<std::vector<std::string>> batchKeysSent() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& request : transport.requests()) {
      std::vector<std::string> keys;
      for (size_t at = request.body.find(R"("pk":{"S":")"); at != std::string::npos;
           at = request.body.find(R"("pk":{"S":")", at + 1)) {
        // The searched text "pk":{"S":" is 11 characters long, so the pk starts here and runs to
        // the next quote. A pk with an escaped quote would be cut short.
        const size_t start = at + 11;
        keys.push_back(request.body.substr(start, request.body.find('"', start) - start));
      }
      out.push_back(std::move(keys));
    }
    return out;
  }

  test::ScriptedTransport transport;
  test::FakeClock clock;
  FakeTimers timers;
  std::unique_ptr<HttpDynamoClient> client;
};

// Runs a batch lookup of these pks in table "t" and returns its one answer.
BatchGetResponse batchGet(AsyncClient& c, const std::vector<std::string>& pks) {
  BatchGetRequest request;
  request.tableName = "t";
  for (const auto& pk : pks) request.keys.push_back(key(pk));
  // The callback writes to these locals by reference, so the answer has to come before
  // batchGetItemAsync returns. Automatic timers allow that; with manual ones a waiting retry would
  // call back after the locals are gone.
  std::optional<BatchGetResponse> out;
  int calls = 0;
  c.client->batchGetItemAsync(request, [&](Result<BatchGetResponse> response) {
    ++calls;
    // The call as a whole succeeds even when keys fail: their errors travel in the response's
    // failed list, not in the Result.
    EXPECT_TRUE(response);
    if (response) out = std::move(*response);
  });
  EXPECT_EQ(calls, 1);
  return out.value_or(BatchGetResponse{});
}

std::vector<std::string> pksOf(const std::vector<AttributeMap>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(*findAttribute(item, "pk")->s());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AsyncClient, RetryWaitsAreTimersNotSleepingThreads) {
  // Manual timers keep the retry pending, so the state between the two attempts can be looked at.
  AsyncClient c({.timers = FakeTimers::Mode::Manual});
  c.transport.script({answer(500, ""), answer(200, R"({"Item":{"pk":{"S":"a"}}})")});
  GetItemRequest request;
  request.tableName = "t";
  request.key = key("a");
  request.consistentRead = true;
  // size is a reserved word in DynamoDB expressions, so the names have to go through the
  // placeholders #p0 and #p1 in the body checked below.
  request.projection = {"pk", "size"};
  std::vector<Result<GetItemResponse>> answers;
  c.client->getItemAsync(request, [&](Result<GetItemResponse> r) { answers.push_back(r); });
  // The first attempt failed; the call returned and its retry waits on a timer.
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(c.transport.requests().size(), 1u);
  ASSERT_EQ(c.timers.pending(), 1u);
  EXPECT_EQ(*c.timers.next() - c.clock.now(), 75ms);

  ASSERT_TRUE(c.timers.runNext());
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]) << answers[0].error().message;
  EXPECT_EQ(answers[0]->item, key("a"));
  const auto requests = c.transport.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& sent : requests) {
    EXPECT_EQ(
        sent.body,
        R"({"TableName":"t","Key":{"pk":{"S":"a"}},"ConsistentRead":true,)"
        R"("ProjectionExpression":"#p0,#p1","ExpressionAttributeNames":{"#p0":"pk","#p1":"size"}})");
  }
}

TEST(AsyncClient, BatchGetItemAccountsForEveryKey) {
  struct Case {
    std::string name;
    // The last answer repeats once the script runs out: the case that fails after a partial round
    // scripts two answers yet sees five requests.
    std::vector<HttpResult> script;
    std::vector<std::string> found;
    std::vector<std::pair<std::string, std::string>> failed;  // pk, error text
    std::vector<std::vector<std::string>> sent;
    // Waits between rounds, in order. With three retries and "a" found at first, an empty round
    // waits 750 ms; if the next finds "b", "c" goes out at once, and two more empty rounds wait
    // 1500 and 3000 ms. The round that found "b" neither used a retry nor started the back-off
    // again.
    std::vector<Clock::Duration> waits;
  };
  const std::string validation =
      "ValidationException: Too many items\n\tstatus code: 400, request id: v1";
  const std::string serverError = "InternalServerError: boom\n\tstatus code: 500, request id: ";
  const std::vector<Case> cases = {
      {"every key in one round; b has no item",
       {batchAnswer({"a", "c"}, {})},
       {"a", "c"},
       {},
       {{"a", "b", "c"}},
       {}},
      {"a round that returned items sends the rest again at once",
       {batchAnswer({"a"}, {"c", "b"}), batchAnswer({"b"}, {"c"}), batchAnswer({"c"}, {})},
       {"a", "b", "c"},
       {},
       {{"a", "b", "c"}, {"c", "b"}, {"c"}},
       {}},
      {"a round that returned nothing waits like a throttle; keys still unprocessed after the "
       "retries fail",
       {batchAnswer({"a"}, {"b", "c"}), batchAnswer({}, {"b", "c"}), batchAnswer({}, {"b", "c"}),
        batchAnswer({}, {"b", "c"}), batchAnswer({}, {"b", "c"})},
       {"a"},
       {{"b", "UnprocessedKeys: BatchGetItem left the key unprocessed after 3 retries"},
        {"c", "UnprocessedKeys: BatchGetItem left the key unprocessed after 3 retries"}},
       {{"a", "b", "c"}, {"b", "c"}, {"b", "c"}, {"b", "c"}, {"b", "c"}},
       {750ms, 1500ms, 3000ms}},
      {"rounds that return a few items each use up no retry",
       {batchAnswer({"a"}, {"b", "c"}), batchAnswer({}, {"b", "c"}), batchAnswer({"b"}, {"c"}),
        batchAnswer({}, {"c"}), batchAnswer({}, {"c"}), batchAnswer({"c"}, {})},
       {"a", "b", "c"},
       {},
       {{"a", "b", "c"}, {"b", "c"}, {"b", "c"}, {"c"}, {"c"}, {"c"}},
       {750ms, 1500ms, 3000ms}},
      {"a failed call fails every key with its error text",
       {answer(400, errorBody("ValidationException", "Too many items"),
               {{"x-amzn-RequestId", "v1"}})},
       {},
       {{"a", validation}, {"b", validation}, {"c", validation}},
       {{"a", "b", "c"}},
       {}},
      {"a call that fails after a partial round fails the keys still to read",
       {batchAnswer({"a"}, {"b"}), answer(500, errorBody("InternalServerError", "boom"))},
       {"a"},
       {{"b", serverError}},
       {{"a", "b", "c"}, {"b"}, {"b"}, {"b"}, {"b"}},
       {75ms, 150ms, 300ms}},
      {"an undecodable answer fails every key",
       {answer(200, R"({"Responses":{"t":[{"pk":{"N":1}}]}})", {{"x-amzn-RequestId", "d1"}})},
       {},
       {{"a",
         "SerializationError: failed decoding response\n\tstatus code: 200, request id: d1\n"
         "caused by: Responses.t[0].pk.N: expected a string"},
        {"b",
         "SerializationError: failed decoding response\n\tstatus code: 200, request id: d1\n"
         "caused by: Responses.t[0].pk.N: expected a string"},
        {"c",
         "SerializationError: failed decoding response\n\tstatus code: 200, request id: d1\n"
         "caused by: Responses.t[0].pk.N: expected a string"}},
       {{"a", "b", "c"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsyncClient client;
    client.transport.script(c.script);
    const BatchGetResponse response = batchGet(client, {"a", "b", "c"});
    EXPECT_EQ(pksOf(response.items), c.found);
    std::vector<std::pair<std::string, std::string>> failed;
    for (const auto& f : response.failed)
      failed.emplace_back(*findAttribute(f.key, "pk")->s(), f.error);
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, c.failed);
    // Compared unsorted: the rest is asked for in the order the answer listed it, so {"c", "b"}
    // stays that way in the second round.
    EXPECT_EQ(client.batchKeysSent(), c.sent);
    EXPECT_EQ(client.clock.sleeps(), c.waits);
    for (const auto& request : client.transport.requests()) {
      // The operation name is looked up by position, so this depends on the order in which the
      // client adds its headers.
      EXPECT_EQ(request.headers[2].second, "DynamoDB_20120810.BatchGetItem");
    }
  }
}

// A key comes back unprocessed with its attributes in another order: it is still the key asked
// for, and it fails as that key.
TEST(AsyncClient, UnprocessedKeysAreReportedAsAsked) {
  AsyncClient c({.maxRetries = 0});
  c.transport.script(
      {answer(200, R"({"UnprocessedKeys":{"t":{"Keys":[{"sk":{"S":"1"},"pk":{"S":"a"}}]}}})")});
  BatchGetRequest request;
  request.tableName = "t";
  request.keys = {{{"pk", S("a")}, {"sk", S("1")}}};
  std::optional<BatchGetResponse> out;
  c.client->batchGetItemAsync(request, [&](Result<BatchGetResponse> r) { out = *r; });
  ASSERT_TRUE(out);
  ASSERT_EQ(out->failed.size(), 1u);
  // The answer listed sk before pk; the failure has to carry the key as the request wrote it, so a
  // caller can match it to what it asked.
  EXPECT_EQ(out->failed[0].key, request.keys[0]);
  EXPECT_EQ(out->failed[0].error,
            "UnprocessedKeys: BatchGetItem left the key unprocessed after 0 retries");
}

// Credentials that a provider renews: set `n` is signed with key id "KEY<n>".
class RenewingSource final : public CredentialsSource {
 public:
  Result<Handle> current() override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  Result<Handle> renewAfterRejection(const Handle& rejected) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a renewal that fails is still visible to the test.
    rejected_.push_back(rejected->accessKeyId);
    threads_.push_back(std::this_thread::get_id());
    if (failRenewal_) return fail(ErrorCode::Refused, "the provider is unreachable");
    current_ = make(++generation_);
    return current_;
  }

  void failRenewals() { failRenewal_ = true; }
  std::vector<std::string> rejected() const {
    std::lock_guard lock(mutex_);
    return rejected_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Handles are shared and const: a renewal swaps in a new set and leaves intact the one an
  // earlier request was signed with.
  static Handle make(int generation) {
    return std::make_shared<const Credentials>(
        Credentials{"KEY" + std::to_string(generation), "secret", ""});
  }

  mutable std::mutex mutex_;  // guards every member
  int generation_ = 1;
  Handle current_ = make(1);
  bool failRenewal_ = false;
  std::vector<std::string> rejected_;
  std::vector<std::thread::id> threads_;
};

std::string keyIdOf(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name != "Authorization") continue;
    // "Credential=" is 11 characters long; in a Signature Version 4 header the key id follows it
    // and ends at the first slash.
    const size_t start = value.find("Credential=") + 11;
    return value.substr(start, value.find('/', start) - start);
  }
  return {};
}

TEST(AsyncClient, ExpiredTokenRenewsCredentialsOncePerCallOffTheAnsweringThread) {
  auto source = std::make_shared<RenewingSource>();
  AsyncClient c({.credentials = source});
  const HttpResult expired = answer(400, errorBody("ExpiredTokenException", "expired"));
  // The second refusal meets the renewed set. The call has had its renewal by then, so that
  // attempt is retried with the same KEY2.
  c.transport.script({expired, expired, answer(200, R"({"Item":{"pk":{"S":"a"}}})")});
  auto got = c.client->getItem("t", key("a"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->item, key("a"));

  // One renewal for the call, of the set the refused attempt was signed with.
  EXPECT_EQ(source->rejected(), std::vector<std::string>{"KEY1"});
  ASSERT_EQ(source->threads().size(), 1u);
  // Renewing can block, so it has to happen on another thread than this one, which called getItem.
  EXPECT_NE(source->threads()[0], std::this_thread::get_id());
  std::vector<std::string> signedWith;
  for (const auto& request : c.transport.requests()) signedWith.push_back(keyIdOf(request));
  EXPECT_EQ(signedWith, (std::vector<std::string>{"KEY1", "KEY2", "KEY2"}));
  // The waits are the policy's, renewal or not.
  EXPECT_EQ(c.clock.sleeps(), (std::vector<Clock::Duration>{75ms, 150ms}));
}

TEST(AsyncClient, FailedRenewalEndsTheCallWithTheProvidersError) {
  auto source = std::make_shared<RenewingSource>();
  source->failRenewals();
  AsyncClient c({.credentials = source});
  // The code here is ExpiredToken, not ExpiredTokenException as above: both have to lead to a
  // renewal.
  c.transport.script({answer(400, errorBody("ExpiredToken", "expired"))});
  auto got = c.client->getItem("t", key("a"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "CredentialsError: no valid credentials\ncaused by: the provider is unreachable");
  // Three retries are allowed, yet none is sent: a renewal that fails ends the call at once.
  EXPECT_EQ(c.transport.requests().size(), 1u);
}

// With adaptive rate, throttles are retried without using up max_retries, up to
// kAdaptiveThrottleRetries of them; other failures count as always.
TEST(AsyncClient, AdaptiveRateRetriesThrottlesBeyondMaxRetries) {
  struct Case {
    std::string name;
    Options options;
    std::vector<HttpResult> script;
    size_t requests;
    bool succeeds;
  };
  std::vector<HttpResult> tenThrottles(10, throttle());
  tenThrottles.push_back(answer(200, R"({"Item":{"pk":{"S":"a"}}})"));
  // With one retry allowed, the first 500 uses it and the second ends the call; the throttles
  // before them are free. That makes four requests, and the fifth answer is never asked for.
  std::vector<HttpResult> mixed = {throttle(), answer(500, ""), throttle(), answer(500, ""),
                                   throttle()};
  // Request counts include the first attempt: 3 + 1 = 4 when throttles count, 10 + 1 = 11 when
  // they are free, and for endless throttles the kAdaptiveThrottleRetries free ones, then 2
  // ordinary retries, plus 1.
  const Case cases[] = {
      {"without adaptive rate throttles count", {.maxRetries = 3}, tenThrottles, 4, false},
      {"ten throttles and no retry allowed",
       {.maxRetries = 0, .adaptiveRate = true},
       tenThrottles,
       11,
       true},
      {"throttles forever",
       {.maxRetries = 2, .adaptiveRate = true},
       {throttle()},
       kAdaptiveThrottleRetries + 3,
       false},
      {"other failures count", {.maxRetries = 1, .adaptiveRate = true}, mixed, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsyncClient client(c.options);
    client.transport.script(c.script);
    auto got = client.client->getItem("t", key("a"));
    EXPECT_EQ(client.transport.requests().size(), c.requests);
    EXPECT_EQ(got.has_value(), c.succeeds);
  }
}

// The waits before throttle retries that do not count double up to 4-8 s and stay there (6 s with
// this jitter); waits for a token of the lowered rate, at most 2 s each at its lowest, come on
// top.
TEST(AsyncClient, AdaptiveThrottleBackOffStopsDoubling) {
  AsyncClient c({.maxRetries = 0, .adaptiveRate = true});
  std::vector<HttpResult> script(10, throttle());
  script.push_back(answer(200, R"({"Item":{"pk":{"S":"a"}}})"));
  c.transport.script(script);
  ASSERT_TRUE(c.client->getItem("t", key("a")));
  Clock::Duration total{};
  for (const auto& wait : c.clock.sleeps()) total += wait;
  // Ten throttles give ten waits: 0.75 + 1.5 + 3 s while doubling, then seven at the 6 s ceiling,
  // 47.25 s in all.
  const Clock::Duration backOffs = 750ms + 1500ms + 3000ms + 7 * 6000ms;
  EXPECT_GE(total, backOffs);
  // The lowest rate is 0.5 requests a second, so a token takes at most 2 s; ten of them raise the
  // limit to 67.25 s. A range is checked because the token waits depend on the rate at each
  // moment.
  EXPECT_LE(total, backOffs + 10 * 2s);
}

}  // namespace
