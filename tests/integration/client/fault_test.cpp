// The client on the wire, against the fault-injecting endpoint, which passes unmatched requests on
// to DynamoDB Local: real resets, broken-off answers, bad checksums, headers and time limits. The
// whole retry policy is tested on a scripted transport and a fake clock
// (tests/unit/dynamo/http_dynamo_client_test.cpp); a few of its cases run here too, so that the
// real clock's waits are seen between real attempts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "harness.h"

namespace {

using namespace quorlet;

using harness::FaultServer;
using harness::LoggedRequest;

// Slack for the time requests take to reach the server on a busy machine.
constexpr double kSlackMs = 400;

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* endpoint = std::getenv("DDB_ENDPOINT");
    if (endpoint == nullptr || *endpoint == '\0') return;
    if (!harness::seedFixtures(endpoint)) return;
    server_ = new FaultServer(endpoint);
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

  std::shared_ptr<DynamoClient> client(int64_t requestTimeoutMs = 3000,
                                       int64_t maxConnections = 4) {
    harness::ClientSettings settings;
    settings.maxConnections = maxConnections;
    settings.requestTimeoutMs = requestTimeoutMs;
    return harness::makeClient(server_->url(), settings);
  }

  static Result<GetItemResponse> getItem(DynamoClient& c, const std::string& pk = "item-01") {
    return c.getItem("client_hash", {{"pk", harness::text(pk)}});
  }

  // There are as many attempts as gaps plus one, and every gap between consecutive attempts is
  // at least its lower bound: the real clock's waits were slept. How much longer a gap may be
  // depends on how busy the machine is, so the upper bounds are asserted only on the fake clock
  // (tests/unit/dynamo/http_dynamo_client_test.cpp); here they document the policy.
  static void expectGaps(const std::vector<LoggedRequest>& log,
                         const std::vector<std::pair<double, double>>& bounds,
                         const std::string& label) {
    ASSERT_EQ(log.size(), bounds.size() + 1) << label;
    for (size_t i = 0; i < bounds.size(); ++i) {
      const double gap = log[i + 1].t - log[i].t;
      EXPECT_GE(gap, bounds[i].first) << label << " gap " << i;
    }
  }

  static inline FaultServer* server_ = nullptr;
};

const std::vector<std::pair<double, double>> kRetryableGaps = {{50, 100}, {100, 200}, {200, 400}};

TEST_F(Faults, OneFailureThenSuccessWaitsByItsClass) {
  struct Case {
    std::string rule;
    double low;
    double high;
  };
  const std::vector<Case> cases = {
      {R"({"op":"GetItem","times":1,"action":"respond","status":504,"body":"<html>gateway</html>"})",
       500, 1000},
      {R"({"op":"GetItem","times":1,"action":"bad-crc"})", 50, 100},
      {R"({"op":"GetItem","times":1,"action":"reset"})", 50, 100},
      // Retry-After adds its seconds to throttles answered with 429 or 503 only.
      {R"({"op":"GetItem","times":1,"action":"respond","status":429,"headers":{"Retry-After":"1"}})",
       1500, 2000},
  };
  for (const auto& c : cases) {
    server_->reset();
    server_->addRules("[" + c.rule + "]");
    auto result = getItem(*client());
    ASSERT_TRUE(result) << c.rule << ": " << result.error().message;
    ASSERT_TRUE(result->item) << c.rule;
    const AttributeValue* pk = findAttribute(*result->item, "pk");
    ASSERT_NE(pk, nullptr) << c.rule;
    EXPECT_EQ(*pk, harness::text("item-01")) << c.rule;
    expectGaps(server_->log(), {{c.low, c.high}}, c.rule);
  }
}

TEST_F(Faults, ExhaustedRetriesReturnTheLastErrorText) {
  struct Case {
    std::string rule;
    std::vector<std::pair<double, double>> gaps;
    std::string text;  // a regular expression over the whole error text
  };
  const std::vector<Case> cases = {
      {R"({"op":"GetItem","action":"bad-crc"})", kRetryableGaps,
       "CRC32CheckFailed: CRC32 integrity check failed\n\tstatus code: 200, request id: "
       "[0-9a-f-]{36}"},
      {R"({"op":"GetItem","action":"truncate","headers":{"x-amzn-RequestId":"t2"},"body":"{\"Item\":{\"pk\":{\"S\":\"item-01\"}}}"})",
       kRetryableGaps,
       "SerializationError: failed reading response\n\tstatus code: 200, request id: t2\n"
       "caused by: Transferred a partial file: transfer closed with [0-9]+ bytes remaining to "
       "read"},
      {R"({"op":"GetItem","action":"reset"})", kRetryableGaps,
       "RequestError: send request failed\ncaused by: Server returned nothing \\(no headers, no "
       "data\\): Empty reply from server"},
  };
  for (const auto& c : cases) {
    server_->reset();
    server_->addRules("[" + c.rule + "]");
    auto result = getItem(*client());
    ASSERT_FALSE(result) << c.rule;
    EXPECT_TRUE(std::regex_match(result.error().message, std::regex(c.text)))
        << c.rule << "\n"
        << result.error().message;
    expectGaps(server_->log(), c.gaps, c.rule);
  }
}

TEST_F(Faults, ServiceErrorsThatAreNotRetried) {
  struct Case {
    std::string rule;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"op":"GetItem","action":"respond","status":403,"headers":{"x-amzn-RequestId":"e1"}})",
       "SerializationError: 403 Forbidden\n\tstatus code: 403, request id: e1"},
      // A success whose body is cut short is a decoding failure, not a crash and not a retry.
      {R"({"op":"GetItem","action":"respond","status":200,"headers":{"x-amzn-RequestId":"t1"},"body":"{\"Item\":{\"pk\":{\"S\":\"it"})",
       "SerializationError: failed decoding response\n\tstatus code: 200, request id: t1\n"
       "caused by: .+"},
  };
  for (const auto& c : cases) {
    server_->reset();
    server_->addRules("[" + c.rule + "]");
    auto result = getItem(*client());
    ASSERT_FALSE(result) << c.rule;
    EXPECT_TRUE(std::regex_match(result.error().message, std::regex(c.text)))
        << c.rule << "\n"
        << result.error().message;
    EXPECT_EQ(server_->log().size(), 1u) << c.rule;
  }
}

TEST_F(Faults, MissingTableFromTheServiceItself) {
  auto result = client()->describeTable("client_missing_table");
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::regex_match(result.error().message,
                               std::regex("ResourceNotFoundException: Cannot do operations on a "
                                          "non-existent table\n\tstatus code: 400, request id: "
                                          "[0-9a-f-]{36}")))
      << result.error().message;
  EXPECT_EQ(server_->log().size(), 1u);
}

TEST_F(Faults, AnswerThatNeverComesEndsAtTheRequestTimeLimit) {
  server_->addRules(R"([{"op":"Scan","action":"hang"}])");
  ScanRequest request;
  request.tableName = "client_hash";
  auto result = client(300)->scan(request);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::regex_match(
      result.error().message,
      std::regex("RequestError: send request failed\ncaused by: Timeout was reached: Operation "
                 "timed out after [0-9]+ milliseconds with 0 bytes received")))
      << result.error().message;
  // Each attempt lasts the 300 ms limit, then waits its retry delay.
  expectGaps(server_->log(), {{350, 400}, {400, 500}, {500, 700}}, "hang");
}

TEST_F(Faults, ClosedPortIsARetriedSendFailure) {
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(harness::closedPort());
  harness::ClientSettings settings;
  settings.requestTimeoutMs = 1000;
  settings.connectTimeoutMs = 500;
  auto c = harness::makeClient(endpoint, settings);
  const auto started = std::chrono::steady_clock::now();
  auto result = c->describeTable("client_hash");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::regex_match(
      result.error().message,
      std::regex("RequestError: send request failed\ncaused by: Couldn't connect to server: "
                 "Failed to connect to 127\\.0\\.0\\.1 port [0-9]+ after [0-9]+ ms: .*")))
      << result.error().message;
  // Nothing records the attempts, but three retries sleep at least 50 + 100 + 200 ms.
  EXPECT_GE(elapsed, std::chrono::milliseconds(350));
}

TEST_F(Faults, RequestsCarryTheProtocolHeaders) {
  server_->addRules(R"([{"op":"*","action":"respond","status":200,"body":"{}"}])");
  auto plain = getItem(*client());
  ASSERT_TRUE(plain) << plain.error().message;
  harness::ClientSettings tokenSettings;
  tokenSettings.sessionToken = "session-token-value";
  auto withToken = harness::makeClient(server_->url(), tokenSettings);
  ASSERT_TRUE(getItem(*withToken));
  harness::ClientSettings regionSettings;
  regionSettings.region = "eu-west-1";
  ASSERT_TRUE(getItem(*harness::makeClient(server_->url(), regionSettings)));
  auto log = server_->log();
  ASSERT_EQ(log.size(), 3u);
  // A configured region is the signing region even with an explicit endpoint.
  EXPECT_NE(log[2].headers.at("authorization").find("/eu-west-1/dynamodb/aws4_request"),
            std::string::npos)
      << log[2].headers.at("authorization");
  log.pop_back();
  for (const auto& entry : log) {
    EXPECT_EQ(entry.headers.at("content-type"), "application/x-amz-json-1.0");
    EXPECT_EQ(entry.headers.at("x-amz-target"), "DynamoDB_20120810.GetItem");
    EXPECT_EQ(entry.headers.at("accept-encoding"), "identity");
    EXPECT_EQ(entry.headers.at("host"), server_->url().substr(7));
    EXPECT_TRUE(std::regex_match(
        entry.headers.at("authorization"),
        std::regex("AWS4-HMAC-SHA256 Credential=quorletclient/[0-9]{8}/us-east-1/dynamodb/"
                   "aws4_request, SignedHeaders=[a-z0-9;-]+, Signature=[0-9a-f]{64}")))
        << entry.headers.at("authorization");
    EXPECT_EQ(entry.body, R"({"TableName":"client_hash","Key":{"pk":{"S":"item-01"}}})");
  }
  EXPECT_EQ(log[0].headers.count("x-amz-security-token"), 0u);
  EXPECT_EQ(log[1].headers.at("x-amz-security-token"), "session-token-value");
}

// Six callers at once: the connections are all in use and never more. With several I/O threads
// the connections are shared out between them (2 + 2 + 1 for five over three) and still add up.
TEST_F(Faults, PoolKeepsAtMostMaxConnectionsInFlight) {
  struct Case {
    int64_t connections;
    int ioThreads;
  };
  for (const Case c : {Case{2, 1}, Case{2, 2}, Case{5, 3}}) {
    const std::string label =
        std::to_string(c.connections) + " connections, " + std::to_string(c.ioThreads) + " threads";
    server_->reset();
    server_->addRules(R"([{"op":"GetItem","action":"pass","delayMs":150}])");
    harness::ClientSettings settings;
    settings.maxConnections = c.connections;
    settings.ioThreads = c.ioThreads;
    auto shared = harness::makeClient(server_->url(), settings);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, i] {
        auto result = getItem(*shared, "item-0" + std::to_string(i));
        if (result && result->item) ok.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 6) << label;
    const auto log = server_->log();
    ASSERT_EQ(log.size(), 6u) << label;
    int64_t most = 0;
    for (const auto& entry : log) most = std::max(most, entry.inFlight);
    EXPECT_EQ(most, c.connections) << label;
  }
}

// Waits between attempts are timers of the first loop; the retried request is sent from there
// and answered like any other, whichever loop ran the first attempt.
TEST_F(Faults, RetriesWithSeveralIoThreads) {
  server_->addRules(R"([{"op":"GetItem","times":3,"action":"reset"}])");
  harness::ClientSettings settings;
  settings.ioThreads = 3;
  auto shared = harness::makeClient(server_->url(), settings);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      auto result = getItem(*shared, "item-0" + std::to_string(i + 1));
      if (result && result->item) ok.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(server_->log().size(), 6u);
}

// Waiting for a free connection counts towards the request's time limit: with one connection
// held by a hanging request, the other callers give up when their own limit runs out instead of
// queueing behind it.
TEST_F(Faults, WaitForAFreeConnectionEndsAtTheRequestTimeLimit) {
  server_->addRules(R"([{"op":"GetItem","action":"hang"}])");
  harness::ClientSettings settings;
  settings.maxConnections = 1;
  settings.requestTimeoutMs = 300;
  settings.maxRetries = 0;
  auto shared = harness::makeClient(server_->url(), settings);
  constexpr int kCallers = 5;
  std::vector<std::string> errors(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      auto result = getItem(*shared, "item-0" + std::to_string(i));
      errors[i] = result ? "answered" : result.error().message;
    });
  }
  for (auto& t : threads) t.join();
  // Each caller ends on a time-out: its own request's, or the wait for the connection's.
  const std::regex timedOut(
      "RequestError: send request failed\ncaused by: Timeout was reached: .+");
  for (const auto& e : errors) EXPECT_TRUE(std::regex_match(e, timedOut)) << e;
  // Callers queued behind the hanging request would reach the server one time limit after
  // another; within their own limit, every request that gets through arrives within about one.
  const auto log = server_->log();
  ASSERT_FALSE(log.empty());
  for (const auto& entry : log) {
    EXPECT_LT(entry.t - log.front().t, settings.requestTimeoutMs + kSlackMs) << entry.t;
  }
}

// The transport sends other methods than POST: a GET carries no body (here, to the fault
// server's own control API).
TEST_F(Faults, TransportSendsAGet) {
  server_->addRules(R"([{"op":"GetItem","action":"respond","status":200,"body":"{}"}])");
  ASSERT_TRUE(getItem(*client()));
  CurlTransport transport(CurlSettings{false, 1, 3000, 1000});
  HttpRequest request;
  request.method = "GET";
  request.url = server_->url() + "/__fault/log";
  auto result = transport.send(request);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body.rfind("[{", 0), 0u) << result->body;
  EXPECT_NE(result->body.find("\"op\":\"GetItem\""), std::string::npos) << result->body;
}

}  // namespace
