// The client's retry policy and error texts, against a scripted transport and a fake clock: which
// failures are retried, how long each wait is, and what a call that gives up returns. The wire
// itself (libcurl's texts, real headers and resets) is tested against the fault-injecting
// endpoint in tests/integration/client/fault_test.cpp.

#include "dynamo/http_dynamo_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_timers.h"
#include "support/scripted_transport.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;
using test::answer;
using test::failure;

const std::string kItemBody = R"({"Item":{"pk":{"S":"item-01"}}})";

std::string errorBody(const std::string& code, const std::string& message) {
  return R"({"__type":"com.amazonaws.dynamodb.v20120810#)" + code + R"(","message":")" + message +
         R"("})";
}

HttpHeaders requestId(const std::string& id) {
  return {{"x-amzn-RequestId", id}};
}

// Waits with a jitter unit of one half: 1.5 times the base delay, doubled on each retry.
const std::vector<Clock::Duration> kRetryableWaits = {75ms, 150ms, 300ms};
const std::vector<Clock::Duration> kThrottleWaits = {750ms, 1500ms, 3000ms};

class HttpDynamoClientTest : public ::testing::Test {
 protected:
  HttpDynamoClientTest() {
    DynamoClientSettings settings{{"AKID", "SECRET", ""}, "", "http://127.0.0.1:8000", 3};
    auto made = makeHttpDynamoClient(settings, transport_, timers_, clock_, [] { return 0.5; });
    EXPECT_TRUE(made);
    client_ = std::move(*made);
  }

  Result<GetItemResponse> getItem() {
    AttributeValue pk;
    pk.emplaceS() = "item-01";
    return client_->getItem("client_hash", {{"pk", pk}});
  }

  test::ScriptedTransport transport_;
  test::FakeClock clock_;
  test::FakeTimers timers_{clock_};
  std::unique_ptr<HttpDynamoClient> client_;
};

TEST_F(HttpDynamoClientTest, OneFailureThenSuccessWaitsByItsClass) {
  struct Case {
    std::string name;
    HttpResult first;
    Clock::Duration wait;
  };
  const std::vector<Case> cases = {
      {"throughput exceeded",
       answer(400, errorBody("ProvisionedThroughputExceededException", "slow down")), 750ms},
      {"throttling", answer(400, errorBody("ThrottlingException", "slow down")), 750ms},
      {"429", answer(429, ""), 750ms},
      {"502", answer(502, ""), 750ms},
      {"504 with a page", answer(504, "<html>gateway</html>"), 750ms},
      {"500", answer(500, ""), 75ms},
      {"request time-out", answer(400, errorBody("RequestTimeoutException", "late")), 75ms},
      {"expired token", answer(400, errorBody("ExpiredTokenException", "expired")), 75ms},
      {"bad CRC", answer(200, kItemBody, {{"X-Amz-Crc32", "1"}}), 75ms},
      {"reset", failure("Server returned nothing (no headers, no data)", true), 75ms},
      // Retry-After adds its seconds to throttles answered with 429 or 503 only.
      {"429 Retry-After", answer(429, "", {{"Retry-After", "1"}}), 1750ms},
      {"503 Retry-After", answer(503, "", {{"Retry-After", "1"}}), 1750ms},
      {"502 Retry-After", answer(502, "", {{"Retry-After", "1"}}), 750ms},
      // A Retry-After longer than 20 seconds waits 20 seconds.
      {"429 Retry-After an hour", answer(429, "", {{"Retry-After", "3600"}}), 20750ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedTransport transport;
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    DynamoClientSettings settings{{"AKID", "SECRET", ""}, "", "http://127.0.0.1:8000", 3};
    auto client = makeHttpDynamoClient(settings, transport, timers, clock, [] { return 0.5; });
    ASSERT_TRUE(client);
    transport.script({c.first, answer(200, kItemBody)});
    AttributeValue pk;
    pk.emplaceS() = "item-01";
    auto result = (*client)->getItem("client_hash", {{"pk", pk}});
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->item);
    EXPECT_EQ(*findAttribute(*result->item, "pk"), pk);
    EXPECT_EQ(transport.requests().size(), 2u);
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{c.wait}));
  }
}

TEST_F(HttpDynamoClientTest, ExhaustedRetriesReturnTheLastErrorText) {
  struct Case {
    std::string name;
    HttpResult answer;
    std::vector<Clock::Duration> waits;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"503", answer(503, "", requestId("r-503"), "Service Unavailable"), kThrottleWaits,
       "SerializationError: 503 Service Unavailable\n\tstatus code: 503, request id: r-503"},
      {"500 with an error body",
       answer(500, errorBody("InternalServerError", "Internal server error"),
              {{"x-amz-request-id", "r-500"}}),
       kRetryableWaits,
       "InternalServerError: Internal server error\n\tstatus code: 500, request id: r-500"},
      {"500 with a page", answer(500, "<html>oops</html>"), kRetryableWaits,
       "SerializationError: failed decoding error response\n\tstatus code: 500, request id: "},
      {"bad CRC", answer(200, kItemBody, {{"X-Amz-Crc32", "1"}, {"x-amzn-RequestId", "c1"}}),
       kRetryableWaits,
       "CRC32CheckFailed: CRC32 integrity check failed\n\tstatus code: 200, request id: c1"},
      {"answer broken off",
       failure("Transferred a partial file: transfer closed with 12 bytes remaining to read", true,
               200, requestId("t2")),
       kRetryableWaits,
       "SerializationError: failed reading response\n\tstatus code: 200, request id: t2\n"
       "caused by: Transferred a partial file: transfer closed with 12 bytes remaining to read"},
      {"reset",
       failure("Server returned nothing (no headers, no data): Empty reply from server", true),
       kRetryableWaits,
       "RequestError: send request failed\ncaused by: Server returned nothing (no headers, no "
       "data): Empty reply from server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedTransport transport;
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    DynamoClientSettings settings{{"AKID", "SECRET", ""}, "", "http://127.0.0.1:8000", 3};
    auto client = makeHttpDynamoClient(settings, transport, timers, clock, [] { return 0.5; });
    ASSERT_TRUE(client);
    transport.script({c.answer});
    AttributeValue pk;
    pk.emplaceS() = "item-01";
    auto result = (*client)->getItem("client_hash", {{"pk", pk}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.text);
    EXPECT_EQ(transport.requests().size(), 4u);
    EXPECT_EQ(clock.sleeps(), c.waits);
  }
}

TEST_F(HttpDynamoClientTest, ServiceErrorsThatAreNotRetried) {
  struct Case {
    HttpResult answer;
    std::string text;  // a regular expression over the whole error text
  };
  const std::vector<Case> cases = {
      {answer(
           400,
           errorBody("ValidationException", "The provided key element does not match the schema"),
           requestId("v1")),
       "ValidationException: The provided key element does not match the schema\n"
       "\tstatus code: 400, request id: v1"},
      {answer(400, errorBody("ResourceNotFoundException", "Requested resource not found"),
              requestId("n1")),
       "ResourceNotFoundException: Requested resource not found\n\tstatus code: 400, request id: "
       "n1"},
      {answer(
           400,
           R"({"__type":"UnrecognizedClientException","Message":"The security token included in the request is invalid."})",
           requestId("u1")),
       "UnrecognizedClientException: The security token included in the request is invalid\\.\n"
       "\tstatus code: 400, request id: u1"},
      {answer(400, "<html>bad</html>", requestId("h1")),
       "SerializationError: failed decoding error response\n\tstatus code: 400, request id: h1"},
      {answer(403, "", requestId("e1"), "Forbidden"),
       "SerializationError: 403 Forbidden\n\tstatus code: 403, request id: e1"},
      // A success whose body is cut short is a decoding failure, not a crash and not a retry.
      {answer(200, R"({"Item":{"pk":{"S":"it)", requestId("t1")),
       "SerializationError: failed decoding response\n\tstatus code: 200, request id: t1\n"
       "caused by: .+"},
      // A failure before any answer that is not transient: a refused certificate.
      {failure("SSL peer certificate or SSH remote key was not OK", false),
       "RequestError: send request failed\ncaused by: SSL peer certificate or SSH remote key was "
       "not OK"},
  };
  for (const auto& c : cases) {
    test::ScriptedTransport transport;
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    DynamoClientSettings settings{{"AKID", "SECRET", ""}, "", "http://127.0.0.1:8000", 3};
    auto client = makeHttpDynamoClient(settings, transport, timers, clock, [] { return 0.5; });
    ASSERT_TRUE(client);
    transport.script({c.answer});
    AttributeValue pk;
    pk.emplaceS() = "item-01";
    auto result = (*client)->getItem("client_hash", {{"pk", pk}});
    ASSERT_FALSE(result) << c.text;
    EXPECT_TRUE(std::regex_match(result.error().message, std::regex(c.text)))
        << result.error().message;
    EXPECT_EQ(transport.requests().size(), 1u) << c.text;
    EXPECT_TRUE(clock.sleeps().empty()) << c.text;
  }
}

// Each wait draws its own jitter unit; the unit scales the base delay between 1 and 2 times.
TEST_F(HttpDynamoClientTest, EachWaitDrawsItsJitter) {
  test::ScriptedTransport transport;
  test::FakeClock clock;
  test::FakeTimers timers(clock);
  std::vector<double> units = {0.0, 0.25, 0.999999999};
  size_t next = 0;
  DynamoClientSettings settings{{"AKID", "SECRET", ""}, "", "http://127.0.0.1:8000", 3};
  auto client =
      makeHttpDynamoClient(settings, transport, timers, clock, [&] { return units[next++]; });
  ASSERT_TRUE(client);
  transport.script({answer(500, "")});
  ASSERT_FALSE((*client)->describeTable("t"));
  const auto waits = clock.sleeps();
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0], 50ms);
  EXPECT_EQ(waits[1], 125ms);
  EXPECT_GT(waits[2], 399ms);
  EXPECT_LT(waits[2], 400ms);
}

// Every attempt goes out as a signed POST of the operation's JSON body to the endpoint.
TEST_F(HttpDynamoClientTest, AttemptsArePostsOfTheOperationBody) {
  transport_.script({answer(500, ""), answer(200, kItemBody)});
  ASSERT_TRUE(getItem());
  const auto requests = transport_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "http://127.0.0.1:8000/");
    EXPECT_EQ(request.body, R"({"TableName":"client_hash","Key":{"pk":{"S":"item-01"}}})");
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Type", "X-Amz-Target",
                                               "Accept-Encoding", "X-Amz-Date", "Authorization"}));
    EXPECT_EQ(request.headers[0].second, "127.0.0.1:8000");
    EXPECT_EQ(request.headers[2].second, "DynamoDB_20120810.GetItem");
  }
}

// The settings calls: an endpoint that does not know the operation answers none, any other
// failure stays an error, after the same retries as every call.
TEST_F(HttpDynamoClientTest, SettingsCallsTellAnUnofferedOperationFromAFailure) {
  transport_.script({answer(
      200, R"({"TimeToLiveDescription":{"TimeToLiveStatus":"ENABLED","AttributeName":"exp"}})")});
  auto ttl = client_->describeTimeToLive("orders");
  ASSERT_TRUE(ttl) << ttl.error().message;
  ASSERT_TRUE(ttl->has_value());
  EXPECT_EQ((*ttl)->attributeName, "exp");
  auto requests = transport_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"TableName":"orders"})");
  EXPECT_EQ(requests[0].headers[2].second, "DynamoDB_20120810.DescribeTimeToLive");

  // DynamoDB Local's answer to DescribeContinuousBackups.
  test::ScriptedTransport local;
  test::FakeClock clock;
  test::FakeTimers timers(clock);
  DynamoClientSettings settings{{"AKID", "SECRET", ""}, "", "http://127.0.0.1:8000", 3};
  auto client = makeHttpDynamoClient(settings, local, timers, clock, [] { return 0.5; });
  ASSERT_TRUE(client);
  local.script(
      {answer(400, R"({"__type":"com.amazonaws.dynamodb.v20120810#UnknownOperationException",)"
                   R"("Message":"An unknown operation was requested."})")});
  auto unoffered = (*client)->describeContinuousBackups("orders");
  ASSERT_TRUE(unoffered) << unoffered.error().message;
  EXPECT_FALSE(unoffered->has_value());
  ASSERT_EQ(local.requests().size(), 1u);
  EXPECT_EQ(local.requests()[0].headers[2].second, "DynamoDB_20120810.DescribeContinuousBackups");

  local.script({answer(400, errorBody("AccessDeniedException", "not allowed"), requestId("a1"))});
  auto denied = (*client)->describeContinuousBackups("orders");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message,
            "AccessDeniedException: not allowed\n\tstatus code: 400, request id: a1");

  local.script({answer(500, ""), answer(200, R"({"TimeToLiveDescription":[]})", requestId("b1"))});
  auto garbled = (*client)->describeTimeToLive("orders");
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().message,
            "SerializationError: failed decoding response\n\tstatus code: 200, request id: b1\n"
            "caused by: TimeToLiveDescription: expected an object");
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{75ms}));
}

}  // namespace
