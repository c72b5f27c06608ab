// TLS settings of the HTTP client, against the fault-injecting endpoint serving HTTPS with a
// self-signed certificate for a name other than the address the client connects to.

#include <gtest/gtest.h>

#include <regex>

#include "harness.h"

namespace {

using namespace quorlet;

TEST(Tls, SkippingVerificationAcceptsSelfSignedCertificateForAnotherName) {
  harness::FaultServer server("", {"--tls"});
  ASSERT_TRUE(server.ok()) << "tests/fault/server.mjs --tls did not print its port";
  server.addRules(
      R"([{"op":"DescribeTable","action":"respond","status":200,)"
      R"("body":"{\"Table\":{\"KeySchema\":[{\"AttributeName\":\"id\",\"KeyType\":\"HASH\"}],\"ItemCount\":3}}"}])");

  harness::ClientSettings insecure;
  insecure.insecureSkipVerify = true;
  auto accepted = harness::makeClient(server.url(), insecure)->describeTable("t");
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(accepted->itemCount, 3);
  ASSERT_EQ(accepted->keySchema.size(), 1u);
  EXPECT_EQ(accepted->keySchema[0].attributeName, "id");

  // An address without a scheme is reached over HTTPS at its host and port.
  const std::string noScheme = server.url().substr(std::string("https://").size());
  auto implied = harness::makeClient(noScheme, insecure)->describeTable("t");
  ASSERT_TRUE(implied) << implied.error().message;
  EXPECT_EQ(implied->itemCount, 3);

  // Verification on: the certificate is refused during the handshake, so no request arrives, and
  // a refused certificate is not worth a retry.
  auto refused = harness::makeClient(server.url())->describeTable("t");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::regex_match(
      refused.error().message,
      std::regex("RequestError: send request failed\ncaused by: SSL peer certificate or SSH remote "
                 "key was not OK: SSL certificate problem: self-signed certificate")))
      << refused.error().message;
  EXPECT_EQ(server.log().size(), 2u);
}

TEST(Tls, HandshakeThatNeverEndsIsCutAfterTenSeconds) {
  harness::FaultServer silent("", {"--stall"});
  ASSERT_TRUE(silent.ok()) << "tests/fault/server.mjs --stall did not print its port";
  harness::ClientSettings settings;
  settings.insecureSkipVerify = true;
  settings.connectTimeoutMs = 60000;
  settings.requestTimeoutMs = 60000;
  settings.maxRetries = 0;
  const std::string endpoint = silent.url().replace(0, 4, "https");
  auto result = harness::makeClient(endpoint, settings)->describeTable("t");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "RequestError: send request failed\ncaused by: Timeout was reached: TLS handshake "
            "timeout");
}

}  // namespace
