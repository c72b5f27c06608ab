#include "dynamo/sigv4.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace quorlet;

using namespace std::chrono;

// 2015-08-30 12:36:00 UTC, the moment of the published AWS examples.
system_clock::time_point exampleTime() {
  return system_clock::time_point(seconds(1440938160));
}

const Credentials kExampleCredentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                      ""};

// The "get-vanilla" and "post-vanilla" cases of the AWS Signature Version 4 test suite.
TEST(SignRequest, MatchesPublishedExampleSignatures) {
  struct Case {
    std::string_view method;
    std::string signature;
  };
  const Case cases[] = {
      {"GET", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"POST", "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    SigningRequest request{c.method, "example.amazonaws.com", "/", "", nullptr, ""};
    const HttpHeaders headers =
        signRequest(kExampleCredentials, "us-east-1", "service", request, exampleTime());
    const HttpHeaders expected = {
        {"X-Amz-Date", "20150830T123600Z"},
        {"Authorization",
         "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
         "SignedHeaders=host;x-amz-date, Signature=" +
             c.signature},
    };
    EXPECT_EQ(headers, expected);
  }
}

// A cache of the signing key gives exactly the signature of a fresh derivation, also when the
// day, the region, the service or the secret changes between requests.
TEST(SignRequest, CachedSigningKeyFollowsDayRegionServiceAndSecret) {
  SigningKeyCache cache;
  SigningRequest request{"POST", "example.amazonaws.com", "/", "", nullptr, "{}"};
  const Credentials other{"AKIDEXAMPLE", "another secret", ""};
  struct Step {
    const Credentials* credentials;
    std::string_view region;
    std::string_view service;
    system_clock::time_point now;
  };
  const Step steps[] = {
      {&kExampleCredentials, "us-east-1", "dynamodb", exampleTime()},
      {&kExampleCredentials, "us-east-1", "dynamodb", exampleTime() + hours(1)},
      {&kExampleCredentials, "us-east-1", "dynamodb", exampleTime() + hours(12)},  // next day
      {&kExampleCredentials, "eu-west-1", "dynamodb", exampleTime() + hours(12)},
      {&kExampleCredentials, "eu-west-1", "sts", exampleTime() + hours(12)},
      {&other, "eu-west-1", "sts", exampleTime() + hours(12)},
      {&kExampleCredentials, "us-east-1", "dynamodb", exampleTime()},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(signRequest(*s.credentials, s.region, s.service, request, s.now, &cache),
              signRequest(*s.credentials, s.region, s.service, request, s.now));
  }
}

TEST(SignRequest, SubSecondPartOfTheClockDoesNotChangeTheDate) {
  SigningRequest request{"GET", "example.amazonaws.com", "/", "", nullptr, ""};
  const HttpHeaders headers = signRequest(kExampleCredentials, "us-east-1", "service", request,
                                          exampleTime() + milliseconds(999));
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].second, "20150830T123600Z");
  EXPECT_NE(
      headers[1].second.find("5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"),
      std::string::npos);
}

TEST(SignRequest, SessionTokenIsSentAndSignedOnlyWhenNotEmpty) {
  const HttpHeaders extra = {{"Content-Type", "application/x-amz-json-1.0"}};
  SigningRequest request{"POST", "localhost:8000", "/", "", &extra, "{}"};

  Credentials withToken{"AKID", "SECRETKEY", "TOKEN/with+chars="};
  HttpHeaders headers = signRequest(withToken, "us-east-1", "dynamodb", request, exampleTime());
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].first, "X-Amz-Date");
  EXPECT_EQ(headers[1],
            (std::pair<std::string, std::string>{"X-Amz-Security-Token", "TOKEN/with+chars="}));
  EXPECT_EQ(headers[2].first, "Authorization");
  EXPECT_NE(
      headers[2].second.find("SignedHeaders=content-type;host;x-amz-date;x-amz-security-token, "),
      std::string::npos);

  Credentials withoutToken{"AKID", "SECRETKEY", ""};
  headers = signRequest(withoutToken, "us-east-1", "dynamodb", request, exampleTime());
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].first, "X-Amz-Date");
  EXPECT_EQ(headers[1].first, "Authorization");
  EXPECT_NE(headers[1].second.find("SignedHeaders=content-type;host;x-amz-date, "),
            std::string::npos);
  EXPECT_EQ(headers[1].second.find("SECRETKEY"), std::string::npos);
}

// ---- Cross-check against botocore ---------------------------------------------------------------

struct BotoCase {
  Credentials credentials;
  std::string region;
  std::string host;
  HttpHeaders headers;
  std::string payload;
  system_clock::time_point now;
};

HttpHeaders dynamoHeaders(std::string_view operation) {
  return {{"Content-Type", "application/x-amz-json-1.0"},
          {"X-Amz-Target", "DynamoDB_20120810." + std::string(operation)},
          {"Accept-Encoding", "identity"}};
}

std::string amzDateOf(system_clock::time_point now) {
  const std::time_t t = system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
  return buffer;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

bool botocoreAvailable() {
  return std::system("/usr/bin/python3 -c 'import botocore.auth' >/dev/null 2>&1") == 0;
}

// Runs tests/tools/botocore_sign.py on the cases and returns the headers it added to each.
std::vector<HttpHeaders> signWithBotocore(const std::vector<BotoCase>& cases) {
  const auto script =
      std::filesystem::path(__FILE__).parent_path() / "../../tools/botocore_sign.py";
  char inputPath[] = "/tmp/quorlet-sigv4-XXXXXX";
  const int fd = mkstemp(inputPath);
  EXPECT_GE(fd, 0);
  close(fd);
  {
    std::ofstream input(inputPath);
    for (const auto& c : cases) {
      input << "access_key_id=" << c.credentials.accessKeyId << "\n"
            << "secret_access_key=" << c.credentials.secretAccessKey << "\n"
            << "session_token=" << c.credentials.sessionToken << "\n"
            << "region=" << c.region << "\nservice=dynamodb\nmethod=POST\n"
            << "url=http://" << c.host << "/\n"
            << "amz_date=" << amzDateOf(c.now) << "\n"
            << "header=Host: " << c.host << "\n";
      for (const auto& [name, value] : c.headers)
        input << "header=" << name << ": " << value << "\n";
      input << "body_hex=" << hexOf(c.payload) << "\n--\n";
    }
  }
  const std::string command = "/usr/bin/python3 " + script.string() + " < " + inputPath;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  if (pipe != nullptr) {
    EXPECT_EQ(pclose(pipe), 0) << "botocore_sign.py failed";
  }
  std::filesystem::remove(inputPath);

  std::vector<HttpHeaders> results(1);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "--") {
      results.emplace_back();
      continue;
    }
    const size_t colon = line.find(": ");
    results.back().emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  results.pop_back();
  return results;
}

TEST(SignRequest, AgreesWithBotocoreOnDynamoRequests) {
  if (!botocoreAvailable()) {
    GTEST_SKIP() << "/usr/bin/python3 with botocore (Debian python3-botocore) is not installed";
  }
  const auto t0 = system_clock::time_point(seconds(1765843200));  // 2025-12-16 00:00:00 UTC
  const std::vector<BotoCase> cases = {
      {{"AKIAEXAMPLE", "secret/with+slash=", ""},
       "us-east-1",
       "dynamodb.us-east-1.amazonaws.com",
       dynamoHeaders("DescribeTable"),
       R"({"TableName":"orders"})",
       t0},
      {{"AKIAEXAMPLE", "secret/with+slash=", "FQoGZXIvYXdzEPr//////////session+token=="},
       "eu-west-1",
       "dynamodb.eu-west-1.amazonaws.com",
       dynamoHeaders("Scan"),
       R"({"TableName":"orders","Limit":100,"Segment":3,"TotalSegments":8})",
       t0 + hours(23) + minutes(59) + seconds(59)},
      {{"user:pass", "anything", ""},
       "us-east-1",
       "localhost:8000",
       dynamoHeaders("GetItem"),
       "{\"TableName\":\"t\",\"Key\":{\"id\":{\"S\":\"caf\xc3\xa9 \\n\"}}}",
       t0 + seconds(1)},
      {{"user:pass", "local-secret", "token"},
       "ap-southeast-2",
       "127.0.0.1:45678",
       {{"Content-Type", "  application/x-amz-json-1.0  "},
        {"X-Amz-Target", "DynamoDB_20120810.Scan"},
        {"X-Custom", "a   b\tc"}},
       "",
       t0 + hours(24 * 366)},
  };
  const std::vector<HttpHeaders> expected = signWithBotocore(cases);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const auto& c = cases[i];
    SigningRequest request{"POST", c.host, "/", "", &c.headers, c.payload};
    EXPECT_EQ(signRequest(c.credentials, c.region, "dynamodb", request, c.now), expected[i]);
  }
}

}  // namespace
