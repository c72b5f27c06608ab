// The credential chain as the run assembles it (libcurl transport, /bin/sh for
// credential_process, the renewing cache) against the fake STS, container and instance-metadata
// endpoints on 127.0.0.1. The chain's logic is unit-tested on scripted answers
// (tests/unit/auth); here the same requests cross real sockets to an independent implementation:
// its SigV4 check, its token checks, its time-outs.

#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "auth/default_chain.h"
#include "aws_endpoints.h"
#include "common/clock.h"
#include "support/map_environment.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;

// Every secret below contains "zq9": no error text may.
constexpr const char* kJwt = "zq9-jwt-token";
// The container cases write this token to a file, and the delivery case configures the fake with
// the same text, so the two have to change together.
constexpr const char* kContainerToken = "zq9-container-token";

// One fake server serves the whole suite, while the environment map, the scratch directory and the
// source belong to a single test. A case fills env_ and then calls first(), which builds the chain
// from it.
class ChainAgainstFakes : public ::testing::Test {
  // Public, so that the cases' setup functions can reach them.
 public:
  static void SetUpTestSuite() { fake_ = new awsfake::AwsEndpoints(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no case talks to a
    // server that did not start.
    ASSERT_TRUE(fake_->ok()) << "tests/fault/aws-endpoints.mjs did not print its port";
    fake_->reset();
    // HOME is the test's scratch directory, so files looked up under it are not those of whoever
    // runs the tests.
    env_["HOME"] = scratch_.path();
  }

  // The first credentials of a chain over env_; the source stays in source_ for more calls.
  Result<CredentialsHandle> first(const std::string& profile = "") {
    // The environment is built from env_ at this point, so variables have to be set before the
    // call. The member keeps the object alive after first() returns, for later calls on source_.
    environment_ = std::make_unique<test::MapEnvironment>(env_);
    // An empty profile leaves the choice to the environment: the credential_process case passes ""
    // and is served by profile tool through AWS_PROFILE.
    source_ = makeDefaultChainSource({profile, "eu-west-1"}, *environment_, clock_);
    return source_->get();
  }

  // Reads one number from the fake's JSON counters by JSON pointer, for example "/sts/AssumeRole".
  // The checks are EXPECT because the ASSERT macros return without a value, which does not compile
  // in a function returning int64_t.
  static int64_t counter(const std::string& pointer) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    const std::string json = fake_->counters();
    EXPECT_EQ(parser.parse(json).get(doc), simdjson::SUCCESS) << json;
    // Stays -1 when the pointer finds no integer. No expected count equals that, so the caller's
    // comparison fails too.
    int64_t value = -1;
    EXPECT_EQ(doc.at_pointer(pointer).get(value), simdjson::SUCCESS) << pointer << " in " << json;
    return value;
  }

  void webIdentity() {
    // The file ends in a newline but the first test configures the fake with the bare token, so it
    // passes only if the newline is not sent.
    env_["AWS_WEB_IDENTITY_TOKEN_FILE"] = scratch_.write("token", std::string(kJwt) + "\n");
    env_["AWS_ROLE_ARN"] = "arn:aws:iam::123456789012:role/eks-quorlet";
    env_["AWS_ROLE_SESSION_NAME"] = "integration";
    env_["AWS_ENDPOINT_URL_STS"] = fake_->url() + "/";
  }

  static void expectNoSecret(const std::string& text) {
    EXPECT_EQ(text.find("zq9"), std::string::npos) << text;
  }

  // Being static, it can be used in the setup lambdas, which capture nothing.
  static awsfake::AwsEndpoints* fake_;
  awsfake::Scratch scratch_;
  SystemClock clock_;
  std::map<std::string, std::string, std::less<>> env_;
  std::unique_ptr<test::MapEnvironment> environment_;
  // Declared after clock_ and environment_, so at the end of a test it is destroyed before the two
  // objects it was built on.
  std::shared_ptr<CachingCredentialsProvider> source_;
};

awsfake::AwsEndpoints* ChainAgainstFakes::fake_ = nullptr;

TEST_F(ChainAgainstFakes, WebIdentityGetsTemporaryCredentialsAndRenewsThemWhenRefused) {
  fake_->configure(R"({"webIdentityToken": "zq9-jwt-token", "lifetimeSeconds": 900})");
  webIdentity();
  auto credentials = first();
  ASSERT_TRUE(credentials) << credentials.error().message;
  EXPECT_EQ((*credentials)->provider, "web identity");
  // rfind with position 0 tests the prefix alone. ASIA opens the ids of temporary AWS keys, as
  // AKIA opens those of long-term ones.
  EXPECT_EQ((*credentials)->keys.accessKeyId.rfind("ASIA", 0), 0u);
  EXPECT_FALSE((*credentials)->keys.sessionToken.empty());
  ASSERT_TRUE((*credentials)->expiration);
  const auto now = std::chrono::system_clock::now();
  // With a lifetime of 900 seconds the expiry has to lie 800 to 1000 seconds from now. That leaves
  // room for the time the exchange takes but catches a misread unit or time zone.
  EXPECT_GT(*(*credentials)->expiration, now + 800s);
  EXPECT_LT(*(*credentials)->expiration, now + 1000s);

  // What the DynamoDB client does after an expired-token answer: the source asks STS again.
  auto keys = source_->current();
  ASSERT_TRUE(keys);
  // Hands back the keys that were refused. The answer must carry another session token, which
  // shows that the cached keys were not simply returned again.
  auto renewed = source_->renewAfterRejection(*keys);
  ASSERT_TRUE(renewed) << renewed.error().message;
  EXPECT_NE((*renewed)->sessionToken, (*keys)->sessionToken);
  // One call for first() and one for the renewal; current() in between must not add a third.
  EXPECT_EQ(counter("/sts/AssumeRoleWithWebIdentity"), 2);
}

// Each case makes one source fail and compares the whole message, so surplus text, such as an
// echoed response body, fails the test just as a missing cause does.
TEST_F(ChainAgainstFakes, RefusalsAndFailuresNameTheProviderAndTheCauseOnly) {
  struct Case {
    const char* name;
    std::string fakeConfig;
    // The fault the fake is to inject, as JSON. It is empty where the refusal comes from the
    // fake's own check of what fakeConfig sets.
    std::string rules;
    std::function<void(ChainAgainstFakes&)> setup;
    std::string profile;
    std::string error;  // "{host}" stands for the fake's host and port
  };
  const std::vector<Case> cases = {
      {"web identity token refused", R"({"webIdentityToken": "another-token"})", "",
       [](ChainAgainstFakes& t) { t.webIdentity(); }, "",
       "web identity: STS AssumeRoleWithWebIdentity refused: InvalidIdentityToken: Couldn't "
       "verify the web identity token (HTTP 400)"},
      {"STS unavailable", "{}",
       R"({"route": "sts", "action": "respond", "status": 503, "body": "zq9 echo"})",
       [](ChainAgainstFakes& t) { t.webIdentity(); }, "",
       "web identity: STS AssumeRoleWithWebIdentity answered HTTP 503"},
      {"STS connection reset", "{}", R"({"route": "sts", "action": "reset"})",
       [](ChainAgainstFakes& t) { t.webIdentity(); }, "",
       "web identity: STS AssumeRoleWithWebIdentity request to {host} failed: Server returned "
       "nothing (no headers, no data): Empty reply from server"},
      {"AssumeRole signed with the wrong secret",
       R"({"accessKeys": {"AKIDBASE": "the-right-secret"}})", "",
       [](ChainAgainstFakes& t) {
         t.env_["AWS_ENDPOINT_URL_STS"] = fake_->url() + "/";
         t.env_["AWS_CONFIG_FILE"] = t.scratch_.write(
             "config",
             "[profile app]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = base\n");
         // The base profile signs with the secret zq9 while the fake holds the-right-secret for
         // AKIDBASE, so the two signatures differ and the answer is 403.
         t.env_["AWS_SHARED_CREDENTIALS_FILE"] = t.scratch_.write(
             "credentials", "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = zq9\n");
       },
       "app",
       "profile app: STS AssumeRole refused: SignatureDoesNotMatch: The request signature we "
       "calculated does not match the signature you provided. (HTTP 403)"},
      {"container authorization token refused", R"({"containerToken": "another-token"})", "",
       [](ChainAgainstFakes& t) {
         // The path carries zq9-id, so a message that quoted the URL beyond host and port would
         // trip expectNoSecret.
         t.env_["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = fake_->url() + "/container/zq9-id";
         t.env_["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] =
             t.scratch_.write("ctoken", kContainerToken);
       },
       "", "container credentials: {host} answered HTTP 401"},
      {"instance metadata role gone", "{}",
       R"({"route": "imds-credentials", "action": "respond", "status": 404})",
       [](ChainAgainstFakes& t) { t.env_["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = fake_->url(); }, "",
       "instance metadata: the credentials request for role quorlet-test-role answered HTTP 404"},
      // The token request's two-second limit ends the wait on a silent service.
      {"instance metadata silent", "{}", R"({"route": "imds-token", "action": "hang"})",
       [](ChainAgainstFakes& t) { t.env_["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = fake_->url(); }, "",
       "no credentials: environment not set, web identity not configured, profile default not "
       "found, container endpoint not set, instance metadata unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    // Variables left from an earlier case would let an earlier source of the chain answer: with
    // AWS_WEB_IDENTITY_TOKEN_FILE still set, the container and instance metadata cases would stop
    // at web identity.
    env_.clear();
    env_["HOME"] = scratch_.path();
    fake_->configure(c.fakeConfig);
    // An empty string is not JSON, so cases without a fault skip the call.
    if (!c.rules.empty()) fake_->fail(c.rules);
    c.setup(*this);
    auto credentials = first(c.profile);
    // The lines below need a failed result to read error() from. ASSERT leaves the test body, so
    // the remaining cases do not run.
    ASSERT_FALSE(credentials);
    std::string want = c.error;
    // The fake's port is known only at run time. The 6 is the length of "{host}", which a case
    // contains at most once.
    if (auto at = want.find("{host}"); at != std::string::npos) {
      want.replace(at, 6, fake_->hostPort());
    }
    EXPECT_EQ(credentials.error().message, want);
    expectNoSecret(credentials.error().message);
  }
}

TEST_F(ChainAgainstFakes, AFailedFirstFetchIsTriedAgainByTheNextCaller) {
  webIdentity();
  // The rule covers a single request. As the first get() fails, the chain cannot have repeated the
  // request by itself: a second try would have succeeded.
  fake_->fail(R"({"route": "sts", "times": 1, "action": "respond", "status": 500})");
  auto failed = first();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "web identity: STS AssumeRoleWithWebIdentity answered HTTP 500");
  // Asks the same source_ again. Calling first() would build a new one and prove nothing about a
  // remembered failure.
  auto credentials = source_->get();
  ASSERT_TRUE(credentials) << credentials.error().message;
  EXPECT_EQ((*credentials)->provider, "web identity");
}

TEST_F(ChainAgainstFakes, EachKindOfSourceDelivers) {
  struct Case {
    const char* name;
    std::string fakeConfig;
    std::function<void(ChainAgainstFakes&)> setup;
    std::string profile;
    std::string provider;
    std::string counter;  // the fake's counter of the calls this source makes, "" for none
  };
  const std::vector<Case> cases = {
      {"role_arn with source_profile, signed with the base profile's keys",
       R"({"accessKeys": {"AKIDBASE": "zq9-base-secret"}})",
       [](ChainAgainstFakes& t) {
         t.env_["AWS_ENDPOINT_URL_STS"] = fake_->url() + "/";
         t.env_["AWS_CONFIG_FILE"] = t.scratch_.write(
             "config",
             "[profile app]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = base\n"
             "role_session_name = integration\n");
         // Here the secret in the file equals the one configured for AKIDBASE, so the fake's
         // signature check passes.
         t.env_["AWS_SHARED_CREDENTIALS_FILE"] = t.scratch_.write(
             "credentials",
             "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = zq9-base-secret\n");
       },
       "app", "profile app", "/sts/AssumeRole"},
      {"credential_process run by the shell", "{}",
       [](ChainAgainstFakes& t) {
         t.env_["AWS_PROFILE"] = "tool";
         // The quoting needs a shell, which strips the single quotes and hands the JSON to printf
         // as one argument. The output has neither session token nor expiration, so the source has
         // to accept keys without them.
         t.env_["AWS_CONFIG_FILE"] = t.scratch_.write(
             "config",
             "[profile tool]\ncredential_process = printf '%s' "
             "'{\"Version\": 1, \"AccessKeyId\": \"AKIDPROC\", \"SecretAccessKey\": \"zq9-p\"}'\n");
       },
       "", "profile tool", ""},
      {"container endpoint with an authorization token file",
       R"({"containerToken": "zq9-container-token"})",
       [](ChainAgainstFakes& t) {
         t.env_["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = fake_->url() + "/container/creds";
         t.env_["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] =
             t.scratch_.write("ctoken", std::string(kContainerToken) + "\n");
       },
       "", "container credentials", "/container"},
      {"instance metadata, session token first", "{}",
       [](ChainAgainstFakes& t) { t.env_["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = fake_->url(); }, "",
       "instance metadata", "/imdsCredentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset also clears the counters, so a count of 1 below belongs to this case alone.
    fake_->reset();
    env_.clear();
    env_["HOME"] = scratch_.path();
    fake_->configure(c.fakeConfig);
    c.setup(*this);
    auto credentials = first(c.profile);
    ASSERT_TRUE(credentials) << credentials.error().message;
    EXPECT_EQ((*credentials)->provider, c.provider);
    EXPECT_FALSE((*credentials)->keys.accessKeyId.empty());
    if (!c.counter.empty()) {
      EXPECT_EQ(counter(c.counter), 1);
    }
  }
  // The instance metadata run went token, role, credentials, each step once.
  EXPECT_EQ(counter("/imdsToken"), 1);
  // These counts are read after the loop, so instance metadata has to stay the last case: another
  // one behind it would reset them.
  EXPECT_EQ(counter("/imdsRole"), 1);
}

}  // namespace
