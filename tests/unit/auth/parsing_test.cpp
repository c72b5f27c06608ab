// The small readers under the providers: times, addresses, the shared profile files, the XML of
// STS and the JSON credential documents.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "auth/json_credentials.h"
#include "auth/profile_files.h"
#include "auth/timestamp.h"
#include "auth/url.h"
#include "auth/xml_leaves.h"

namespace quorlet {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(Timestamp, ReadsRfc3339TimesWithFractionsAndOffsets) {
  const auto base = system_clock::time_point(seconds(1797393600));  // 2026-12-16T04:00:00Z
  struct Case {
    std::string text;
    std::optional<system_clock::time_point> time;
  };
  const std::vector<Case> cases = {
      {"2026-12-16T04:00:00Z", base},
      {"2026-12-16T04:00:00.250Z", base + std::chrono::milliseconds(250)},
      {"2026-12-16T04:00:00.000000Z", base},
      {"2026-12-16t04:00:00z", base},
      {"2024-02-29T23:59:59Z", system_clock::time_point(seconds(1709251199))},
      {"2026-12-16T04:00:00", std::nullopt},
      {"2026-12-16T04:00:00+00:00", base},
      {"2026-12-16T04:00:00.250+00:00", base + std::chrono::milliseconds(250)},
      {"2026-12-16T06:30:00+02:30", base},
      {"2026-12-15T23:00:00-05:00", base},
      {"2026-12-16T04:00:00-00:00", base},
      {"2026-12-16 04:00:00Z", base},
      {"2026-12-16T04:00:00+24:00", std::nullopt},
      {"2026-12-16T04:00:00+02:60", std::nullopt},
      {"2026-12-16T04:00:00+0200", std::nullopt},
      {"2026-12-16T04:00:00+02", std::nullopt},
      {"2026-12-16T04:00:00+02:00Z", std::nullopt},
      {"2026-12-16_04:00:00Z", std::nullopt},
      {"2026-02-30T04:00:00Z", std::nullopt},
      {"2025-02-29T04:00:00Z", std::nullopt},
      {"2026-12-16T24:00:00Z", std::nullopt},
      {"2026-12-16T04:00:00.Z", std::nullopt},
      {"2026-12-16T04:00:00.1234567891Z", base + std::chrono::nanoseconds(123456789)},
      {"2026-12-16T04:00:00ZZ", std::nullopt},
      {"", std::nullopt},
      {"1797393600", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTimestamp(c.text), c.time) << c.text;
  EXPECT_EQ(formatTimestamp(base + std::chrono::milliseconds(999)), "2026-12-16T04:00:00Z");
}

TEST(Url, SplitsAddressesForRequestsAndSigning) {
  struct Case {
    std::string url;
    std::string scheme, host, hostPort, path;
  };
  const std::vector<Case> cases = {
      {"https://sts.eu-west-1.amazonaws.com/", "https", "sts.eu-west-1.amazonaws.com",
       "sts.eu-west-1.amazonaws.com", "/"},
      {"http://127.0.0.1:8080", "http", "127.0.0.1", "127.0.0.1:8080", "/"},
      {"HTTP://LocalHost:80/v2/creds?id=1", "http", "localhost", "localhost", "/v2/creds?id=1"},
      {"https://host:443/x", "https", "host", "host", "/x"},
      {"http://[fd00:ec2::23]/v1/credentials", "http", "fd00:ec2::23", "[fd00:ec2::23]",
       "/v1/credentials"},
      {"http://[::1]:9000", "http", "::1", "[::1]:9000", "/"},
      {"http://host?a=b", "http", "host", "host", "/?a=b"},
  };
  for (const auto& c : cases) {
    auto parsed = parseUrl(c.url);
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().message;
    EXPECT_EQ(parsed->scheme, c.scheme) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->hostPort, c.hostPort) << c.url;
    EXPECT_EQ(parsed->path, c.path) << c.url;
  }
}

TEST(Url, RefusesUnusableAddressesWithoutQuotingThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"169.254.170.2/creds", "the address has no scheme"},
      {"ftp://host/", "the address's scheme is neither http nor https"},
      {"http:///path", "the address has no host"},
      {"http://host:0/", "the address has a bad port"},
      {"http://host:65536/", "the address has a bad port"},
      {"http://host:12a/", "the address has a bad port"},
      {"http://host:/", "the address has a bad port"},
      {"http://user:pw@host/", "the address carries user information"},
      {"http://[::1/", "the address's IPv6 host lacks its ']'"},
  };
  for (const auto& [url, message] : cases) {
    auto parsed = parseUrl(url);
    ASSERT_FALSE(parsed) << url;
    EXPECT_EQ(parsed.error().message, message) << url;
  }
}

TEST(Url, LocalHostsAreLoopbackOrLinkLocalOnly) {
  for (const char* host : {"127.0.0.1", "127.5.6.7", "localhost", "169.254.170.2", "169.254.170.23",
                           "::1", "fe80::1", "fd00:ec2::23"}) {
    EXPECT_TRUE(isLocalHost(host)) << host;
  }
  for (const char* host : {"10.0.0.1", "192.168.1.1", "169.255.0.1", "example.com",
                           "localhost.example.com", "128.0.0.1", "fd00:ec2::24", "2001:db8::1"}) {
    EXPECT_FALSE(isLocalHost(host)) << host;
  }
}

TEST(Url, FormEncodingLeavesOnlyUnreservedBytes) {
  EXPECT_EQ(formEncode("arn:aws:iam::123456789012:role/a b+c=d&e~f_g.h-i"),
            "arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fa%20b%2Bc%3Dd%26e~f_g.h-i");
}

TEST(ProfileFiles, ConfigAndCredentialsSectionsKeysAndComments) {
  const std::string config =
      "\xEF\xBB\xBF# leading comment\n"
      "[default]\n"
      "region = eu-west-1\r\n"
      "; another comment\n"
      "[profile dev]   # trailing comment\n"
      "Role_ARN=arn:aws:iam::1:role/r\n"
      "source_profile = base ; why\n"
      "external_id = a#b\n"
      "s3 =\n"
      "  max_concurrent_requests = 20\n"
      "  region = nested-must-not-win\n"
      "[sso-session corp]\n"
      "region = ignored\n"
      "[profile   spaced  ]\n"
      "region = us-west-2\n"
      "[other]\n"
      "region = not-a-profile\n"
      "[profile dev]\n"
      "region = ap-south-1\n";
  auto parsed = parseProfileFile(config, ProfileFileKind::kConfig, "config");
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ(parsed->at("default").get("region"), "eu-west-1");
  const Profile& dev = parsed->at("dev");
  EXPECT_EQ(dev.get("role_arn"), "arn:aws:iam::1:role/r");
  EXPECT_EQ(dev.get("source_profile"), "base");
  EXPECT_EQ(dev.get("external_id"), "a#b");
  EXPECT_EQ(dev.get("s3"), "");
  EXPECT_EQ(dev.get("max_concurrent_requests"), "");
  EXPECT_EQ(dev.get("region"), "ap-south-1");
  EXPECT_EQ(parsed->at("spaced").get("region"), "us-west-2");

  const std::string longToken(2000, 'T');
  auto credentials =
      parseProfileFile("[default]\naws_session_token = " + longToken + "\n[profile x]\nk = v\n",
                       ProfileFileKind::kCredentials, "credentials");
  ASSERT_TRUE(credentials) << credentials.error().message;
  EXPECT_EQ(credentials->at("default").get("aws_session_token"), longToken);
  EXPECT_EQ(credentials->at("profile x").get("k"), "v");
}

TEST(ProfileFiles, IndentedLinesContinueTheValueAboveAsTheAwsCliReadsThem) {
  const std::string text =
      "[default]\n"
      "  aws_access_key_id = AKIA1\n"
      "  aws_secret_access_key = zq9-1\n"
      "region = eu-west-1\n"
      "    [profile hidden]\n"
      "\n"
      "s3 =\n"
      "  max_concurrent_requests = 20\n"
      "output = json\n"
      "# a comment neither ends nor continues a value\n"
      "\n"
      "   aws_session_token = zq9-lost\n"
      "role_arn: arn:aws:iam::1:role/r\n"
      "cli_pager = less\n"
      "  -R\n"
      "cli_pager = \n";
  auto parsed = parseProfileFile(text, ProfileFileKind::kConfig, "F");
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->size(), 1u);
  const Profile& profile = parsed->at("default");
  EXPECT_EQ(profile.values, (std::map<std::string, std::string, std::less<>>{
                                {"aws_access_key_id", "AKIA1"},
                                {"aws_secret_access_key", "zq9-1"},
                                {"cli_pager", ""},
                                {"output", "json"},
                                {"region", "eu-west-1"},
                                {"role_arn", "arn:aws:iam::1:role/r"},
                                {"s3", ""},
                            }));
  // The nested s3 block is not a continued value; the key given again drops its continuation.
  ASSERT_EQ(profile.continued.size(), 2u);
  const auto origin = [](const ContinuedValue& c) {
    return std::tuple(c.key, c.file, c.keyLine, c.continuationLine);
  };
  EXPECT_EQ(origin(profile.continued[0]), std::tuple("region", "F", 4, 5));
  EXPECT_EQ(origin(profile.continued[1]), std::tuple("output", "F", 9, 12));
}

TEST(ProfileFiles, MalformedLinesNameFileAndLineButNotTheText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[default\nk = v\n", "cannot parse F line 1: a section header lacks its ']'"},
      {"[default]\naws_secret_access_key zq9secret\n",
       "cannot parse F line 2: expected a [section] header or a key = value line"},
      {"k = zq9secret\n", "cannot parse F line 1: a key = value line before any [section] header"},
      {"[default]\n = zq9secret\n", "cannot parse F line 2: a key = value line without a key"},
      {"[]\n", "cannot parse F line 1: a section header without a name"},
      {"[default] zq9\n", "cannot parse F line 1: unexpected text after a section header"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parseProfileFile(text, ProfileFileKind::kCredentials, "F");
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, message) << text;
  }
}

TEST(XmlLeaves, LeafTextsByPathWithEntitiesAndCdata) {
  auto leaves = readXmlLeaves(
      "<?xml version=\"1.0\"?>\n<A xmlns=\"urn:x\"><B><C>one &amp; two</C><!-- note --><D/>"
      "<E><![CDATA[<raw>]]></E></B><B><C>again</C></B><F>&#x41;</F></A>");
  ASSERT_TRUE(leaves) << leaves.error().message;
  EXPECT_EQ(leaves->at("A/B/C"), (std::vector<std::string>{"one & two", "again"}));
  EXPECT_EQ(leaves->at("A/B/D"), (std::vector<std::string>{""}));
  EXPECT_EQ(leaves->at("A/B/E"), (std::vector<std::string>{"<raw>"}));
  EXPECT_EQ(leaves->at("A/F"), (std::vector<std::string>{"A"}));
  EXPECT_EQ(leaves->count("A/B"), 0u);
  EXPECT_EQ(leaves->count("A"), 0u);
}

TEST(XmlLeaves, RefusesMalformedDocumentsAndDoctypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "is not valid XML (no element found at line 1, column 0)"},
      {"<A><B>zq9</A>", "is not valid XML (mismatched tag at line 1, column 11)"},
      {"<A>zq9</A><B/>", "is not valid XML (junk after document element at line 1, column 10)"},
      {"<!DOCTYPE A [<!ENTITY e \"zq9\">]><A>&e;</A>", "has a DOCTYPE"},
      {"{\"AccessKeyId\":\"zq9\"}",
       "is not valid XML (not well-formed (invalid token) at line 1, column 0)"},
  };
  for (const auto& [document, message] : cases) {
    auto leaves = readXmlLeaves(document);
    ASSERT_FALSE(leaves) << document;
    EXPECT_EQ(leaves.error().message, message) << document;
  }
}

TEST(JsonCredentials, ReadsEachShape) {
  auto container = parseJsonCredentials(
      R"({"AccessKeyId":"AK","SecretAccessKey":"SK","Token":"TK","Expiration":"2026-12-16T04:00:00Z","RoleArn":"arn"})",
      JsonCredentialsShape{});
  ASSERT_TRUE(container) << container.error().message;
  EXPECT_EQ(container->keys.accessKeyId, "AK");
  EXPECT_EQ(container->keys.secretAccessKey, "SK");
  EXPECT_EQ(container->keys.sessionToken, "TK");
  EXPECT_EQ(container->expiration, parseTimestamp("2026-12-16T04:00:00Z"));

  JsonCredentialsShape process;
  process.tokenMember = "SessionToken";
  process.versionOne = true;
  auto longLived =
      parseJsonCredentials(R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"})", process);
  ASSERT_TRUE(longLived) << longLived.error().message;
  EXPECT_EQ(longLived->keys.sessionToken, "");
  EXPECT_FALSE(longLived->expiration);

  // As `aws configure export-credentials --format process` and other helpers write it.
  auto exported = parseJsonCredentials(
      R"({"Version":1.0,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":null,)"
      R"("Expiration":"2026-12-16T04:00:00+00:00"})",
      process);
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(exported->keys.sessionToken, "");
  EXPECT_EQ(exported->expiration, parseTimestamp("2026-12-16T04:00:00Z"));
}

TEST(JsonCredentials, BadDocumentsNameTheMemberNeverItsValue) {
  JsonCredentialsShape process;
  process.tokenMember = "SessionToken";
  process.versionOne = true;
  JsonCredentialsShape metadata;
  metadata.tokenRequired = true;
  metadata.expirationRequired = true;
  metadata.codeSuccess = true;
  struct Case {
    std::string document;
    JsonCredentialsShape shape;
    std::string message;
  };
  const std::string good = R"("AccessKeyId":"AK","SecretAccessKey":"zq9")";
  const std::vector<Case> cases = {
      {"zq9",
       {},
       "is not valid JSON (The JSON document has an improper structure: missing or superfluous "
       "commas, braces, missing keys, etc.)"},
      {R"({"AccessKeyId":"zq9")",
       {},
       "is not valid JSON (The JSON document has an improper structure: missing or superfluous "
       "commas, braces, missing keys, etc.)"},
      {"[1]", {}, "is not a JSON object"},
      {R"({"SecretAccessKey":"zq9"})", {}, "lacks AccessKeyId"},
      {R"({"AccessKeyId":"AK"})", {}, "lacks SecretAccessKey"},
      {R"({"AccessKeyId":"","SecretAccessKey":"zq9"})", {}, "AccessKeyId is empty"},
      {R"({"AccessKeyId":7,"SecretAccessKey":"zq9"})", {}, "AccessKeyId is not a text"},
      {"{" + good + R"(,"Expiration":"zq9"})",
       {},
       "has an Expiration that is not an RFC 3339 time"},
      {"{" + good + "}", process, "lacks Version"},
      {"{" + good + R"(,"Version":2})", process, "has Version 2, expected 1"},
      {"{" + good + R"(,"Version":"1"})", process, "has a Version that is not 1"},
      {"{" + good + R"(,"Version":1.5})", process, "has Version 1.5, expected 1"},
      {"{" + good + R"(,"Version":null})", process, "has a Version that is not 1"},
      {"{" + good + R"(,"Token":null,"Expiration":"2026-12-16T04:00:00Z"})", metadata,
       "Token is not a text"},
      {"{" + good + R"(,"Version":1,"SessionToken":5})", process, "SessionToken is not a text"},
      {"{" + good + R"(,"Expiration":"2026-12-16T04:00:00Z"})", metadata, "lacks Token"},
      {"{" + good + R"(,"Token":"zq9"})", metadata, "lacks Expiration"},
      {"{" + good + R"(,"Token":"zq9","Expiration":"2026-12-16T04:00:00Z","Code":"Failed"})",
       metadata, "has Code Failed, expected Success"},
  };
  for (const auto& c : cases) {
    auto parsed = parseJsonCredentials(c.document, c.shape);
    ASSERT_FALSE(parsed) << c.document;
    EXPECT_EQ(parsed.error().message, c.message) << c.document;
  }
}

}  // namespace
}  // namespace quorlet
