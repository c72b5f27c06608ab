// The Streams reader against DynamoDB Local's Streams API: a table made with a stream by the AWS
// SDK for JavaScript (tests/integration/stream/stream-table.mjs), written by it while the follower
// reads, and every record seen once, in the order written.

#include <gtest/gtest.h>
#include <simdjson.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "dynamo/credentials_source.h"
#include "http/curl_transport.h"
#include "stream/stream_follower.h"
#include "stream/streams_client.h"

namespace {

using namespace quorlet;

std::string emulator() {
  const char* value = std::getenv("DDB_ENDPOINT");
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << "DDB_ENDPOINT is not set: start DynamoDB Local with "
                     "'eval \"$(scripts/dynamodb-local start)\"' and export DDB_ENDPOINT";
    return {};
  }
  return value;
}

// Runs the table script; its standard output, or a failure.
std::string tableScript(const std::string& command, const std::string& endpoint,
                        const std::string& key, const std::string& table) {
  const std::string line = "NODE_NO_WARNINGS=1 node '" QUORLET_SOURCE_DIR
                           "/tests/integration/stream/stream-table.mjs' " +
                           command + " --endpoint '" + endpoint + "' --key '" + key +
                           "' --table '" + table + "'";
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << line << "\n" << out;
  return out;
}

// A fresh access key per test: the emulator binds a stream to the key that made its table.
std::string freshKey(const std::string& name) {
  return "quorletstream" + name + std::to_string(getpid()) +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

class StreamReaderTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpStreamsClient> client(const std::string& key) {
    StreamsClientSettings settings;
    settings.credentials =
        std::make_shared<FixedCredentialsSource>(Credentials{key, "streamsecret", ""});
    settings.endpointUrl = endpoint_;
    auto made = makeHttpStreamsClient(settings, transport_, clock_);
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? std::move(*made) : nullptr;
  }

  std::string endpoint_ = emulator();
  SystemClock clock_;
  CurlTransport transport_{CurlSettings{false, 2, 5000, 1000, 1}};
};

TEST_F(StreamReaderTest, SeesEveryWriteOnceInOrder) {
  ASSERT_FALSE(endpoint_.empty());
  const std::string key = freshKey("order");
  const std::string created = tableScript("create", endpoint_, key, "live_stream");
  simdjson::dom::parser parser;
  std::string_view arn;
  ASSERT_EQ(parser.parse(created)["streamArn"].get(arn), simdjson::SUCCESS) << created;
  const std::string streamArn(arn);
  auto streams = client(key);
  ASSERT_TRUE(streams);

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<StreamRecord> seen;
  StreamFollower follower(*streams, clock_, streamArn,
                          [&](const StreamRecord& record, Clock::TimePoint) {
                            std::lock_guard lock(mutex);
                            seen.push_back(record);
                            arrived.notify_all();
                          });
  ASSERT_TRUE(follower.start());
  ASSERT_TRUE(follower.waitPositioned());

  const std::string written = tableScript("write", endpoint_, key, "live_stream");
  std::vector<std::pair<std::string, std::string>> expected;
  simdjson::dom::array list;
  ASSERT_EQ(parser.parse(written).get(list), simdjson::SUCCESS) << written;
  for (auto entry : list) {
    std::string_view name, pk;
    ASSERT_EQ(entry.at(0).get(name), simdjson::SUCCESS);
    ASSERT_EQ(entry.at(1).get(pk), simdjson::SUCCESS);
    expected.emplace_back(name, pk);
  }

  {
    // Not a time limit on the reader: a guard, so that a reader that misses records fails the
    // test instead of hanging it. A record surplus would show below too: the wait goes on a
    // further two seconds for any repeat.
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(30),
                     [&] { return seen.size() >= expected.size(); });
    arrived.wait_for(lock, std::chrono::seconds(2), [&] { return seen.size() > expected.size(); });
  }
  follower.stop();
  ASSERT_TRUE(follower.join());

  std::lock_guard lock(mutex);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& record : seen) {
    got.emplace_back(streamEventNameText(record.eventName), *record.keys.at(0).second.s());
  }
  EXPECT_EQ(got, expected);
  for (size_t i = 0; i < seen.size(); ++i) {
    const StreamRecord& record = seen[i];
    EXPECT_EQ(record.newImage.has_value(), record.eventName != StreamEventName::Remove) << i;
    EXPECT_EQ(record.oldImage.has_value(), record.eventName != StreamEventName::Insert) << i;
    if (i > 0) {
      const std::string& a = seen[i - 1].sequenceNumber;
      const std::string& b = record.sequenceNumber;
      EXPECT_TRUE(a.size() < b.size() || (a.size() == b.size() && a < b)) << a << " " << b;
    }
  }
  // The update of k0 set v to 1.
  ASSERT_GE(seen.size(), 13u);
  EXPECT_EQ(*findAttribute(*seen[12].newImage, "v")->n(), "1");
  EXPECT_EQ(*findAttribute(*seen[12].oldImage, "v")->n(), "0");
  EXPECT_GT(follower.stats().getRecordsCalls, 0);
}

TEST_F(StreamReaderTest, AnotherAccessKeyDoesNotFindTheStream) {
  ASSERT_FALSE(endpoint_.empty());
  const std::string key = freshKey("owner");
  const std::string created = tableScript("create", endpoint_, key, "live_owned");
  simdjson::dom::parser parser;
  std::string_view arn;
  ASSERT_EQ(parser.parse(created)["streamArn"].get(arn), simdjson::SUCCESS) << created;
  auto stranger = client(freshKey("stranger"));
  ASSERT_TRUE(stranger);

  auto described = stranger->describeStream(std::string(arn), "");

  ASSERT_FALSE(described);
  EXPECT_EQ(described.error().fault, StreamFault::NotFound);
  EXPECT_EQ(described.error().error.code, ErrorCode::NotFound);
}

}  // namespace
