// The Streams client against a scripted transport and a fake clock: the requests it sends (address,
// target, signature's service and region, bodies), what it makes of the service's errors, and which
// failures it retries.

#include "stream/streams_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dynamo/credentials_source.h"
#include "support/fake_clock.h"
#include "support/scripted_transport.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;
using test::answer;
using test::failure;

// Builds an error body in the service's form, where the code follows a namespace and "#". The
// client has to cut that prefix off, since the messages expected below start with the bare code.
// Both arguments are pasted in unescaped, so they must not hold quotes or backslashes.
std::string errorBody(const std::string& code, const std::string& message) {
  return R"({"__type":"com.amazonaws.dynamodb.v20120810#)" + code + R"(","message":")" + message +
         R"("})";
}

// Matches the name exactly, including case, and returns the first hit or nullptr. The pointer
// refers into the request, so it may be used only while that request lives.
const std::string* findHeader(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// GoogleTest builds a new fixture for each test, so scripts, recorded requests and sleeps never
// carry over. A client made inside a test is destroyed before the transport and clock it was
// given.
class StreamsClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpStreamsClient> client(std::string endpointUrl = "http://127.0.0.1:8000",
                                            std::string region = "eu-west-1") {
    StreamsClientSettings settings;
    settings.credentials =
        std::make_shared<FixedCredentialsSource>(Credentials{"AKID", "SECRET", ""});
    settings.region = std::move(region);
    settings.endpointUrl = std::move(endpointUrl);
    settings.maxRetries = 3;
    // The constant function keeps the waits between retries repeatable, which lets the retry test
    // expect exactly 75ms and 150ms.
    auto made = makeHttpStreamsClient(settings, transport_, clock_, [] { return 0.5; });
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. On
    // failure the helper returns nullptr.
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? std::move(*made) : nullptr;
  }

  test::ScriptedTransport transport_;
  test::FakeClock clock_;
};

TEST(StreamsEndpointTest, IsTheRegionsStreamsAddressUnlessOneIsSet) {
  struct Case {
    std::string endpointUrl, region, url, hostPort;
  };
  // With no URL set, the region decides the host: an empty region falls back to us-east-1, and
  // cn-north-1 gets the .com.cn ending. A URL that is set wins over the region and keeps its port
  // in hostPort.
  const std::vector<Case> cases = {
      {"", "eu-west-1", "https://streams.dynamodb.eu-west-1.amazonaws.com",
       "streams.dynamodb.eu-west-1.amazonaws.com"},
      {"", "", "https://streams.dynamodb.us-east-1.amazonaws.com",
       "streams.dynamodb.us-east-1.amazonaws.com"},
      {"", "cn-north-1", "https://streams.dynamodb.cn-north-1.amazonaws.com.cn",
       "streams.dynamodb.cn-north-1.amazonaws.com.cn"},
      {"http://127.0.0.1:8000", "eu-west-1", "http://127.0.0.1:8000", "127.0.0.1:8000"},
  };
  for (const auto& c : cases) {
    auto endpoint = resolveStreamsEndpoint(c.endpointUrl, c.region);
    ASSERT_TRUE(endpoint) << c.region;
    // The URL is compared only up to the expected length, so a trailing slash or path is allowed.
    // The host must match in full.
    EXPECT_EQ(endpoint->url.substr(0, c.url.size()), c.url) << c.region;
    EXPECT_EQ(endpoint->hostPort, c.hostPort) << c.region;
  }
}

TEST_F(StreamsClientTest, SendsTheStreamsTargetSignedForDynamodb) {
  auto streams = client();
  transport_.script({answer(200, R"({"Records":[],"NextShardIterator":"it-2"})")});

  auto page = streams->getRecords("it-1", 5000);

  ASSERT_TRUE(page) << page.error().error.message;
  EXPECT_EQ(page->nextShardIterator, "it-2");
  // A copy of the list, which keeps the reference taken from it below valid whatever the transport
  // does next.
  const auto requests = transport_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  // rfind with position 0 can only match at the start, so this means "begins with".
  EXPECT_EQ(request.url.rfind("http://127.0.0.1:8000", 0), 0u);
  EXPECT_EQ(*findHeader(request, "X-Amz-Target"), "DynamoDBStreams_20120810.GetRecords");
  EXPECT_EQ(*findHeader(request, "Content-Type"), "application/x-amz-json-1.0");
  const std::string* authorization = findHeader(request, "Authorization");
  ASSERT_NE(authorization, nullptr);
  // The signing scope takes its region from the settings and names the service "dynamodb", even
  // though the target header above says DynamoDBStreams. A signature scoped to another service
  // name would not match.
  EXPECT_NE(authorization->find("/eu-west-1/dynamodb/aws4_request"), std::string::npos)
      << *authorization;
  EXPECT_NE(authorization->find("SignedHeaders=content-type;host;x-amz-date;x-amz-target"),
            std::string::npos)
      << *authorization;
  // The service refuses a Limit above 1000.
  EXPECT_EQ(request.body, R"({"ShardIterator":"it-1","Limit":1000})");
}

TEST_F(StreamsClientTest, TellsTheServicesErrorsApart) {
  struct Case {
    long status;
    std::string code;
    StreamFault fault;
    ErrorCode errorCode;
  };
  // TrimmedData and ExpiredIterator share the code Refused, so only the fault tells them apart.
  // Throttling can arrive as status 400 with either of two codes, or as a 503, and a code without
  // a fault of its own becomes Other.
  const std::vector<Case> cases = {
      {400, "TrimmedDataAccessException", StreamFault::TrimmedData, ErrorCode::Refused},
      {400, "ExpiredIteratorException", StreamFault::ExpiredIterator, ErrorCode::Refused},
      {400, "ResourceNotFoundException", StreamFault::NotFound, ErrorCode::NotFound},
      {400, "LimitExceededException", StreamFault::Throttled, ErrorCode::Throttled},
      {400, "ThrottlingException", StreamFault::Throttled, ErrorCode::Throttled},
      {400, "ValidationException", StreamFault::Other, ErrorCode::Refused},
      {503, "ServiceUnavailable", StreamFault::Throttled, ErrorCode::Throttled},
  };
  auto streams = client();
  for (const auto& c : cases) {
    transport_.script({answer(c.status, errorBody(c.code, "no"), {{"x-amzn-RequestId", "R1"}})});
    // The transport keeps requests from earlier rows, so each row checks the growth and not the
    // total.
    const size_t before = transport_.requests().size();

    auto page = streams->getRecords("it", 100);

    ASSERT_FALSE(page) << c.code;
    EXPECT_EQ(page.error().fault, c.fault) << c.code;
    EXPECT_EQ(page.error().error.code, c.errorCode) << c.code;
    // For the first row this gives "TrimmedDataAccessException: no", then on a new line "status
    // code: 400, request id: R1". The id comes from the response header, not the body.
    EXPECT_EQ(page.error().error.message,
              c.code + ": no\n\tstatus code: " + std::to_string(c.status) + ", request id: R1");
    // None of these is retried by the client: the follower decides.
    EXPECT_EQ(transport_.requests().size(), before + 1) << c.code;
  }
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(StreamsClientTest, RetriesServerErrorsAndDroppedConnections) {
  auto streams = client();
  // One entry is used per attempt: a 500, a dropped connection, then the answer. Both kinds of
  // failure draw on the same run of retries.
  transport_.script({answer(500, errorBody("InternalServerError", "oops")),
                     failure("Connection reset by peer", true),
                     answer(200, R"({"ShardIterator":"it-9"})")});

  auto iterator =
      streams->getShardIterator("arn", "shard-1", ShardIteratorType::AfterSequenceNumber, "00042");

  ASSERT_TRUE(iterator) << iterator.error().error.message;
  EXPECT_EQ(*iterator, "it-9");
  // Three attempts need two waits, and the second is twice the first.
  EXPECT_EQ(clock_.sleeps(), (std::vector<Clock::Duration>{75ms, 150ms}));
  // The sequence number travels as text with its leading zeros kept. Turning it into an integer
  // would send 42 instead of 00042.
  EXPECT_EQ(transport_.requests().back().body,
            R"({"StreamArn":"arn","ShardId":"shard-1","ShardIteratorType":"AFTER_SEQUENCE_NUMBER",)"
            R"("SequenceNumber":"00042"})");
}

TEST_F(StreamsClientTest, GivesUpAfterTheRetriesWithTheLastError) {
  auto streams = client();
  // A single scripted failure serves all the attempts, so the test relies on the transport
  // repeating its last entry.
  transport_.script({failure("Connection refused", true)});

  auto described = streams->describeStream("arn", "");

  ASSERT_FALSE(described);
  EXPECT_EQ(described.error().fault, StreamFault::Other);
  EXPECT_EQ(described.error().error.code, ErrorCode::Io);
  EXPECT_EQ(described.error().error.message,
            "RequestError: send request failed\ncaused by: Connection refused");
  // The first try plus the three retries set in client().
  EXPECT_EQ(transport_.requests().size(), 4u);
}

// Hands out a new set of credentials on each renewal, counting them.
class RenewingCredentials final : public CredentialsSource {
 public:
  Result<Handle> current() override { return handle_; }
  // The rejected key is recorded before the new one is named, because the name uses the count:
  // rejecting AKID0 makes the size 1 and yields AKID1. Naming first would hand out AKID0 again.
  Result<Handle> renewAfterRejection(const Handle& rejected) override {
    rejected_.push_back(rejected->accessKeyId);
    handle_ = std::make_shared<const Credentials>(
        Credentials{"AKID" + std::to_string(rejected_.size()), "SECRET", ""});
    return handle_;
  }
  std::vector<std::string> rejected_;

 private:
  // A renewal replaces the handle instead of changing the credentials in place, so a handle given
  // out earlier still shows the key it was signed with.
  Handle handle_ = std::make_shared<const Credentials>(Credentials{"AKID0", "SECRET", ""});
};

TEST_F(StreamsClientTest, RenewsExpiredCredentialsOnceAndSignsAgain) {
  // The test keeps its own share of the source to read rejected_ after the client has used it.
  auto credentials = std::make_shared<RenewingCredentials>();
  StreamsClientSettings settings;
  settings.credentials = credentials;
  settings.endpointUrl = "http://127.0.0.1:8000";
  auto streams = makeHttpStreamsClient(settings, transport_, clock_, [] { return 0.5; });
  ASSERT_TRUE(streams);
  // A 400 is normally final, but an expired token leads to a renewal and a second request within
  // the same call.
  transport_.script({answer(400, errorBody("ExpiredTokenException", "expired")),
                     answer(200, R"({"ShardIterator":"it"})")});

  auto iterator = (*streams)->getShardIterator("arn", "s", ShardIteratorType::Latest, "");

  ASSERT_TRUE(iterator) << iterator.error().error.message;
  EXPECT_EQ(credentials->rejected_, (std::vector<std::string>{"AKID0"}));
  const auto requests = transport_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(findHeader(requests[1], "Authorization")->find("Credential=AKID1/"), std::string::npos);

  // A second refusal in the same call is not renewed again.
  transport_.script({answer(400, errorBody("ExpiredTokenException", "expired"))});
  auto refused = (*streams)->getShardIterator("arn", "s", ShardIteratorType::Latest, "");
  ASSERT_FALSE(refused);
  // The second call starts with AKID1, renews once after its refusal and is refused again. AKID2
  // is absent from the list, which shows that the limit is one renewal per call and not one per
  // client.
  EXPECT_EQ(credentials->rejected_, (std::vector<std::string>{"AKID0", "AKID1"}));
}

TEST_F(StreamsClientTest, AMalformedAnswerIsAnError) {
  auto streams = client();
  // The status is 200, so only the decoding can fail. The record has no dynamodb object either,
  // yet the error names the event, so eventName is checked first.
  transport_.script({answer(200, R"({"Records":[{"eventName":"UPSERT"}]})")});

  auto page = streams->getRecords("it", 100);

  ASSERT_FALSE(page);
  // The parser's code is kept, while its message is wrapped under the decoding error.
  EXPECT_EQ(page.error().error.code, ErrorCode::InvalidInput);
  EXPECT_EQ(page.error().error.message,
            "SerializationError: failed decoding response\n"
            "caused by: GetRecords answer: unknown eventName \"UPSERT\"");
}

}  // namespace
