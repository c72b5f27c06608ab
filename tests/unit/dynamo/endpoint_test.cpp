#include "dynamo/endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dynamo/http_dynamo_client.h"
#include "support/fake_clock.h"
#include "support/fake_timers.h"
#include "support/scripted_transport.h"

namespace {

using namespace quorlet;

TEST(Endpoint, SchemeRuleAndRegionEndpoints) {
  struct Case {
    std::string endpointUrl;
    std::string region;
    std::string url;
    std::string hostPort;
  };
  const std::vector<Case> cases = {
      {"localhost:8000", "", "https://localhost:8000/", "localhost:8000"},
      {"http://127.0.0.1:8000", "", "http://127.0.0.1:8000/", "127.0.0.1:8000"},
      {"HTTP://Example.com", "", "http://Example.com/", "Example.com"},
      {"https://ddb.example.com:443/", "", "https://ddb.example.com:443/", "ddb.example.com"},
      {"http://ddb.example.com:80", "", "http://ddb.example.com:80/", "ddb.example.com"},
      {"http://ddb.example.com:443", "", "http://ddb.example.com:443/", "ddb.example.com:443"},
      {"https://ddb.example.com/prefix", "", "https://ddb.example.com/prefix", "ddb.example.com"},
      {"http://[::1]:8000", "", "http://[::1]:8000/", "[::1]:8000"},
      {"", "", "https://dynamodb.us-east-1.amazonaws.com/", "dynamodb.us-east-1.amazonaws.com"},
      {"", "eu-west-1", "https://dynamodb.eu-west-1.amazonaws.com/",
       "dynamodb.eu-west-1.amazonaws.com"},
      {"", "cn-north-1", "https://dynamodb.cn-north-1.amazonaws.com.cn/",
       "dynamodb.cn-north-1.amazonaws.com.cn"},
      {"", "us-gov-west-1", "https://dynamodb.us-gov-west-1.amazonaws.com/",
       "dynamodb.us-gov-west-1.amazonaws.com"},
  };
  for (const auto& c : cases) {
    auto e = resolveEndpoint(c.endpointUrl, c.region);
    ASSERT_TRUE(e) << c.endpointUrl << ": " << e.error().message;
    EXPECT_EQ(e->url, c.url) << c.endpointUrl;
    EXPECT_EQ(e->hostPort, c.hostPort) << c.endpointUrl;
  }
}

TEST(Endpoint, DefaultSchemeOnlyWithoutOne) {
  EXPECT_EQ(withDefaultScheme(""), "");
  EXPECT_EQ(withDefaultScheme("host"), "https://host");
  EXPECT_EQ(withDefaultScheme("host:9000"), "https://host:9000");
  EXPECT_EQ(withDefaultScheme("http://host"), "http://host");
  EXPECT_EQ(withDefaultScheme("ftp://host"), "ftp://host");
  // "://" with nothing before it, or a colon before it, is no scheme.
  EXPECT_EQ(withDefaultScheme("://host"), "https://://host");
  EXPECT_EQ(withDefaultScheme("a:b://host"), "https://a:b://host");
}

TEST(Endpoint, RegionDefaultsToUsEast1) {
  EXPECT_EQ(effectiveRegion(""), "us-east-1");
  EXPECT_EQ(effectiveRegion("ap-south-1"), "ap-south-1");
}

TEST(Endpoint, UnusableAddressesFail) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ftp://host", "invalid endpoint [ftp://host]: the scheme must be http or https"},
      {"http://", "invalid endpoint [http://]: no host"},
      {"http://:8000", "invalid endpoint [http://:8000]: no host"},
      {"http://host:", "invalid endpoint [http://host:]: empty port"},
      {"http://host:99999", "invalid endpoint [http://host:99999]: bad port"},
      {"http://host:0", "invalid endpoint [http://host:0]: bad port"},
      {"http://host:80a", "invalid endpoint [http://host:80a]: bad port"},
      {"http://user:pw@host/x",
       "invalid endpoint [http://host/x]: user information is not allowed"},
      {"http://host?x=1", "invalid endpoint [http://host]: a query or fragment is not allowed"},
      // User information and queries may hold secrets: whatever check fails, neither is shown.
      {"https://admin:TopS3cret@127.0.0.1:9/?x=1",
       "invalid endpoint [https://127.0.0.1:9/]: a query or fragment is not allowed"},
      {"ftp://admin:TopS3cret@host",
       "invalid endpoint [ftp://host]: the scheme must be http or https"},
      {"http://admin:TopS3cret@host:99999",
       "invalid endpoint [http://host:99999]: user information is not allowed"},
      {"http://admin:Top?S3/cret@host",
       "invalid endpoint [http://host]: a query or fragment is not allowed"},
      {"http://host/#token=TopS3cret",
       "invalid endpoint [http://host/]: a query or fragment is not allowed"},
      {"http://ho st", "invalid endpoint [http://ho st]: bad host"},
      {"://host", "invalid endpoint [https://://host]: no host"},
  };
  for (const auto& [input, message] : cases) {
    auto e = resolveEndpoint(input, "");
    ASSERT_FALSE(e) << input;
    EXPECT_EQ(e.error().message, message);
  }
}

TEST(MakeHttpDynamoClient, FailsOnAnEndpointItCannotUse) {
  test::ScriptedTransport transport;
  test::FakeClock clock;
  test::FakeTimers timers(clock);
  const auto make = [&](std::string token, std::string region, std::string endpointUrl) {
    DynamoClientSettings settings{
        {"AKID", "SECRET", std::move(token)}, std::move(region), std::move(endpointUrl), 3};
    return makeHttpDynamoClient(settings, transport, timers, clock);
  };
  auto bad = make("", "", "ftp://localhost:8000");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "invalid endpoint [ftp://localhost:8000]: the scheme must be http or https");
  auto noHost = make("", "eu-west-1", "https://");
  ASSERT_FALSE(noHost);
  EXPECT_EQ(noHost.error().message, "invalid endpoint [https://]: no host");

  EXPECT_TRUE(make("", "", "localhost:8000"));
  EXPECT_TRUE(make("TOKEN", "cn-north-1", ""));
}

TEST(Crc32, MatchesDecimalHeader) {
  // 0xCBF43926, the standard check value of CRC-32 (IEEE).
  EXPECT_TRUE(crc32Matches("123456789", "3421780262"));
  EXPECT_FALSE(crc32Matches("123456789", "3421780263"));
  EXPECT_TRUE(crc32Matches("", "0"));
  EXPECT_FALSE(crc32Matches("123456789", ""));
  EXPECT_FALSE(crc32Matches("123456789", "0xCBF43926"));
  EXPECT_FALSE(crc32Matches("123456789", "99999999999999"));
}

}  // namespace
