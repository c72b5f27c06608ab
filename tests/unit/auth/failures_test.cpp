// Providers that apply but cannot deliver: the chain stops with an error that names the provider
// and the cause, and never carries a key, a token or an answer body. Every secret in these cases
// contains "zq9", so one look at each message proves none slipped through.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chain_support.h"

namespace quorlet {
namespace {

using testing::ChainWorld;
using testing::kEcsUrl;
using testing::kImds;
using testing::kImdsCredentials;
using testing::kStsOverride;

using Setup = std::function<void(ChainWorld&)>;

struct Case {
  std::string name;
  Setup setup;
  std::string error;  // "{dir}" stands for the scratch directory
};

// Web identity configured against the local STS address, which answers `status` and `body`.
Setup webIdentityAnswering(long status, std::string body) {
  return [status, body](ChainWorld& w) {
    w.env["AWS_WEB_IDENTITY_TOKEN_FILE"] = w.dir.write("jwt", "zq9-jwt-token");
    w.env["AWS_ROLE_ARN"] = "arn:aws:iam::1:role/web";
    w.env["AWS_ENDPOINT_URL_STS"] = kStsOverride;
    w.transport.respond("POST", kStsOverride, status, body);
  };
}

std::string webAnswer(const std::string& credentials) {
  return "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>" +
         credentials +
         "</Credentials></AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";
}

// Profile "app" assuming a role with keys of profile "base"; `extra` adds to the config file.
Setup roleProfile(const std::string& appLines, const std::string& extra = "") {
  return [appLines, extra](ChainWorld& w) {
    w.env["AWS_PROFILE"] = "app";
    w.env["AWS_ENDPOINT_URL_STS"] = kStsOverride;
    w.awsFile("config", "[profile app]\n" + appLines + extra);
    w.awsFile("credentials",
              "[base]\naws_access_key_id = AKIABASE\naws_secret_access_key = zq9-base\n");
  };
}

// Profile "dev" with a credential_process whose run ends as given.
Setup processProfile(Result<ProcessOutput> outcome) {
  return [outcome](ChainWorld& w) {
    w.env["AWS_PROFILE"] = "dev";
    w.awsFile("config", "[profile dev]\ncredential_process = helper --password zq9-pw\n");
    w.processes.result = outcome;
  };
}

Setup containerAnswering(long status, std::string body) {
  return [status, body](ChainWorld& w) {
    w.env["AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"] = "/v2/credentials/zq9-task-id";
    w.env["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = "zq9-auth";
    w.transport.respond("GET", kEcsUrl, status, body);
  };
}

Setup containerEnv(std::map<std::string, std::string> variables) {
  return [variables](ChainWorld& w) {
    for (const auto& [name, value] : variables) w.env[name] = w.expand(value);
  };
}

// Instance metadata whose token and role steps work and whose credentials answer is given.
Setup imdsCredentialsAnswering(long status, std::string body) {
  return [status, body](ChainWorld& w) {
    w.transport.respond("PUT", kImds + "/latest/api/token", 200, "zq9-imds-token");
    w.transport.respond("GET", kImdsCredentials, 200, "r");
    w.transport.respond("GET", kImdsCredentials + "r", status, body);
  };
}

const std::string kKeyId = "<AccessKeyId>ASIA</AccessKeyId>";
const std::string kSecret = "<SecretAccessKey>zq9-secret</SecretAccessKey>";
const std::string kToken = "<SessionToken>zq9-session</SessionToken>";
const std::string kExpiration = "<Expiration>2026-01-01T01:00:00Z</Expiration>";
const std::string kImdsGood = R"("AccessKeyId":"ASIA","SecretAccessKey":"zq9-s")";

std::vector<Case> cases() {
  return {
      // Web identity and STS answers.
      {"STS answer cut short", webIdentityAnswering(200, "<AssumeRoleWithWebIdentityResponse><zq9"),
       "web identity: STS AssumeRoleWithWebIdentity answer is not valid XML (unclosed token at "
       "line 1, column 35)"},
      {"STS answer without a session token",
       webIdentityAnswering(200, webAnswer(kKeyId + kSecret + kExpiration)),
       "web identity: STS AssumeRoleWithWebIdentity answer lacks Credentials/SessionToken"},
      {"STS answer for another action",
       webIdentityAnswering(200, testing::stsAnswer("AssumeRole", "ASIA", "zq9-s", "zq9-t")),
       "web identity: STS AssumeRoleWithWebIdentity answer lacks Credentials/AccessKeyId"},
      {"STS answer with two key ids",
       webIdentityAnswering(200, webAnswer(kKeyId + kKeyId + kSecret + kToken + kExpiration)),
       "web identity: STS AssumeRoleWithWebIdentity answer repeats Credentials/AccessKeyId"},
      {"STS answer with an empty secret",
       webIdentityAnswering(200, webAnswer(kKeyId + "<SecretAccessKey/>" + kToken + kExpiration)),
       "web identity: STS AssumeRoleWithWebIdentity answer has an empty "
       "Credentials/SecretAccessKey"},
      {"STS answer with a bad expiration",
       webIdentityAnswering(200,
                            webAnswer(kKeyId + kSecret + kToken + "<Expiration>zq9</Expiration>")),
       "web identity: STS AssumeRoleWithWebIdentity answer has a Credentials/Expiration that is "
       "not an RFC 3339 time"},
      {"STS answer with a DOCTYPE",
       webIdentityAnswering(200, "<!DOCTYPE x [<!ENTITY a \"zq9\">]>" + webAnswer(kKeyId)),
       "web identity: STS AssumeRoleWithWebIdentity answer has a DOCTYPE"},
      {"STS error answer quoting the token",
       webIdentityAnswering(
           400, testing::stsError("InvalidIdentityToken", "Token zq9-jwt-token\nis not valid")),
       "web identity: STS AssumeRoleWithWebIdentity refused: InvalidIdentityToken: Token *** is "
       "not valid (HTTP 400)"},
      {"STS error answer without a message",
       webIdentityAnswering(403,
                            "<ErrorResponse><Error><Code>AccessDenied</Code></Error>"
                            "</ErrorResponse>"),
       "web identity: STS AssumeRoleWithWebIdentity refused: AccessDenied (HTTP 403)"},
      {"STS failing without an error document", webIdentityAnswering(503, "upstream zq9 broke"),
       "web identity: STS AssumeRoleWithWebIdentity answered HTTP 503"},
      {"STS unreachable",
       [](ChainWorld& w) {
         w.env["AWS_WEB_IDENTITY_TOKEN_FILE"] = w.dir.write("jwt", "zq9-jwt-token");
         w.env["AWS_ROLE_ARN"] = "arn:aws:iam::1:role/web";
         w.env["AWS_ENDPOINT_URL_STS"] = kStsOverride;
       },
       "web identity: STS AssumeRoleWithWebIdentity request to 127.0.0.1:4566 failed: Couldn't "
       "connect to server"},
      {"STS address unusable",
       [](ChainWorld& w) {
         webIdentityAnswering(200, "")(w);
         w.env["AWS_ENDPOINT_URL_STS"] = "sts.local";
       },
       "web identity: STS endpoint sts.local is unusable: the address has no scheme"},
      {"token file missing",
       [](ChainWorld& w) {
         w.env["AWS_WEB_IDENTITY_TOKEN_FILE"] = w.dir.path() + "/missing";
         w.env["AWS_ROLE_ARN"] = "arn:aws:iam::1:role/web";
       },
       "web identity: cannot read {dir}/missing: No such file or directory"},
      {"token file empty",
       [](ChainWorld& w) {
         w.env["AWS_WEB_IDENTITY_TOKEN_FILE"] = w.dir.write("empty", "\n");
         w.env["AWS_ROLE_ARN"] = "arn:aws:iam::1:role/web";
       },
       "web identity: token file {dir}/empty is empty"},

      // Profiles.
      {"AssumeRole refused",
       [](ChainWorld& w) {
         roleProfile("role_arn = arn:aws:iam::1:role/app\nsource_profile = base\n")(w);
         w.transport.respond("POST", kStsOverride, 403,
                             testing::stsError("AccessDenied", "User AKIABASE is not authorized"));
       },
       "profile app: STS AssumeRole refused: AccessDenied: User AKIABASE is not authorized (HTTP "
       "403)"},
      {"AssumeRole error quoting the signing secret",
       [](ChainWorld& w) {
         roleProfile("role_arn = arn:aws:iam::1:role/app\nsource_profile = base\n")(w);
         w.transport.respond("POST", kStsOverride, 403,
                             testing::stsError("SignatureDoesNotMatch", "key zq9-base"));
       },
       "profile app: STS AssumeRole refused: SignatureDoesNotMatch: key *** (HTTP 403)"},
      {"source_profile loop",
       roleProfile("role_arn = arn:aws:iam::1:role/app\nsource_profile = mid\n",
                   "[profile mid]\nrole_arn = arn:aws:iam::1:role/mid\nsource_profile = app\n"),
       "profile app: source_profile loop: app -> mid -> app"},
      {"source profile missing",
       roleProfile("role_arn = arn:aws:iam::1:role/app\nsource_profile = nowhere\n"),
       "profile app: source profile nowhere not found (source_profile of profile app)"},
      {"source profile without credentials",
       roleProfile("role_arn = arn:aws:iam::1:role/app\nsource_profile = mid\n",
                   "[profile mid]\nregion = eu-west-1\n"),
       "profile app: source profile mid has no credentials"},
      {"source profile whose helper fails",
       [](ChainWorld& w) {
         roleProfile("role_arn = arn:aws:iam::1:role/app\nsource_profile = mid\n",
                     "[profile mid]\ncredential_process = helper zq9\n")(w);
         w.processes.result = ProcessOutput{false, 1, "zq9-partial"};
       },
       "profile app: source profile mid: credential_process exited with status 1"},
      {"MFA needed", roleProfile("role_arn = r\nsource_profile = base\nmfa_serial = arn:mfa\n"),
       "profile app: role_arn with mfa_serial needs a one-time code, which a batch run cannot ask "
       "for"},
      {"credential_source and source_profile at once",
       roleProfile("role_arn = r\nsource_profile = base\ncredential_source = Environment\n"),
       "profile app: role_arn has both source_profile and credential_source; keep one"},
      {"credential_source not one the AWS CLI knows",
       roleProfile("role_arn = r\ncredential_source = ec2instancemetadata\n"),
       "profile app: credential_source ec2instancemetadata is not one of Environment, "
       "EcsContainer, Ec2InstanceMetadata"},
      {"credential_source Environment without keys there",
       roleProfile("role_arn = r\ncredential_source = Environment\n"),
       "profile app: credential_source Environment has no credentials (environment not set)"},
      {"credential_source EcsContainer without the endpoint",
       roleProfile("role_arn = r\ncredential_source = EcsContainer\n"),
       "profile app: credential_source EcsContainer has no credentials (container endpoint not "
       "set)"},
      {"credential_source EcsContainer failing",
       [](ChainWorld& w) {
         roleProfile("role_arn = r\ncredential_source = EcsContainer\n")(w);
         containerAnswering(500, "zq9")(w);
       },
       "profile app: credential_source EcsContainer: container credentials: 169.254.170.2 "
       "answered HTTP 500"},
      {"credential_source Ec2InstanceMetadata unreachable",
       roleProfile("role_arn = r\ncredential_source = Ec2InstanceMetadata\n"),
       "profile app: credential_source Ec2InstanceMetadata has no credentials (instance metadata "
       "unreachable)"},
      {"credential_source Ec2InstanceMetadata failing",
       [](ChainWorld& w) {
         roleProfile("role_arn = r\ncredential_source = Ec2InstanceMetadata\n")(w);
         w.transport.respond("PUT", kImds + "/latest/api/token", 200, "zq9-imds-token");
         w.transport.respond("GET", kImdsCredentials, 500, "zq9");
       },
       "profile app: credential_source Ec2InstanceMetadata: instance metadata: the role request "
       "answered HTTP 500"},
      {"the source of a role whose credential_source has nothing",
       roleProfile("role_arn = r\nsource_profile = mid\n",
                   "[profile mid]\nrole_arn = m\ncredential_source = Environment\n"),
       "profile app: source profile mid: credential_source Environment has no credentials "
       "(environment not set)"},
      {"role without a source", roleProfile("role_arn = r\n"),
       "profile app: role_arn is set without source_profile"},
      {"bad duration", roleProfile("role_arn = r\nsource_profile = base\nduration_seconds = 1h\n"),
       "profile app: duration_seconds is not a positive whole number"},
      {"half the keys in a profile",
       [](ChainWorld& w) { w.awsFile("credentials", "[default]\naws_access_key_id = AKIA\n"); },
       "profile default: aws_access_key_id is set but aws_secret_access_key is not"},
      {"credentials file unparsable",
       [](ChainWorld& w) { w.awsFile("credentials", "[default]\naws_secret_access_key zq9\n"); },
       "profile default: cannot parse {dir}/.aws/credentials line 2: expected a [section] header "
       "or a key = value line"},
      {"credentials file unreadable",
       [](ChainWorld& w) { w.env["AWS_SHARED_CREDENTIALS_FILE"] = w.dir.path(); },
       "profile default: cannot read {dir}: Is a directory"},

      // credential_process.
      {"helper exits 1", processProfile(ProcessOutput{false, 1, "zq9-partial"}),
       "profile dev: credential_process exited with status 1"},
      {"helper killed", processProfile(ProcessOutput{true, 9, ""}),
       "profile dev: credential_process was ended by signal 9"},
      {"helper too slow", processProfile(fail(ErrorCode::TimedOut, "did not finish within 60 s")),
       "profile dev: credential_process did not finish within 60 s"},
      {"helper prints no JSON", processProfile(ProcessOutput{false, 0, "key=zq9"}),
       "profile dev: credential_process output is not valid JSON (The JSON document has an "
       "improper structure: missing or superfluous commas, braces, missing keys, etc.)"},
      {"helper without Version",
       processProfile(ProcessOutput{false, 0, R"({"AccessKeyId":"A","SecretAccessKey":"zq9"})"}),
       "profile dev: credential_process output lacks Version"},
      {"helper with Version 2",
       processProfile(
           ProcessOutput{false, 0, R"({"Version":2,"AccessKeyId":"A","SecretAccessKey":"zq9"})"}),
       "profile dev: credential_process output has Version 2, expected 1"},
      {"helper without a secret",
       processProfile(ProcessOutput{false, 0, R"({"Version":1,"AccessKeyId":"A"})"}),
       "profile dev: credential_process output lacks SecretAccessKey"},

      // Container endpoint.
      {"container endpoint failing", containerAnswering(500, R"({"message":"zq9"})"),
       "container credentials: 169.254.170.2 answered HTTP 500"},
      {"container answer not JSON", containerAnswering(200, "zq9"),
       "container credentials: the answer is not valid JSON (The JSON document has an improper "
       "structure: missing or superfluous commas, braces, missing keys, etc.)"},
      {"container answer without a secret",
       containerAnswering(200, R"({"AccessKeyId":"A","Token":"zq9"})"),
       "container credentials: the answer lacks SecretAccessKey"},
      {"container endpoint unreachable",
       containerEnv({{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/zq9"}}),
       "container credentials: request to 169.254.170.2 failed: Couldn't connect to server"},
      {"plain http to a remote host",
       containerEnv({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://creds.example.com/zq9"}}),
       "container credentials: AWS_CONTAINER_CREDENTIALS_FULL_URI uses plain http to "
       "creds.example.com, which is neither a loopback nor a link-local address; use https"},
      {"full address unusable",
       containerEnv({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "127.0.0.1/zq9"}}),
       "container credentials: AWS_CONTAINER_CREDENTIALS_FULL_URI is unusable: the address has "
       "no scheme"},
      {"relative address without a slash",
       containerEnv({{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "v2/zq9"}}),
       "container credentials: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI does not start with '/'"},
      {"authorization token file missing",
       containerEnv({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/"},
                     {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "{dir}/nope"}}),
       "container credentials: cannot read {dir}/nope: No such file or directory"},
      {"authorization token with a line break",
       containerEnv({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/"},
                     {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "zq9\r\nX-Injected: 1"}}),
       "container credentials: the authorization token holds a line break"},

      // Instance metadata.
      {"metadata token request malformed",
       [](ChainWorld& w) { w.transport.respond("PUT", kImds + "/latest/api/token", 400, "zq9"); },
       "instance metadata: the session token request answered HTTP 400"},
      {"metadata token refused, then the role request without one refused too",
       [](ChainWorld& w) {
         w.transport.respond("PUT", kImds + "/latest/api/token", 403, "zq9");
         w.transport.respond("GET", kImdsCredentials, 401, "zq9");
       },
       "instance metadata: the role request answered HTTP 401"},
      {"metadata role list failing",
       [](ChainWorld& w) {
         w.transport.respond("PUT", kImds + "/latest/api/token", 200, "zq9-imds-token");
         w.transport.respond("GET", kImdsCredentials, 500, "zq9");
       },
       "instance metadata: the role request answered HTTP 500"},
      {"metadata role name odd",
       [](ChainWorld& w) {
         w.transport.respond("PUT", kImds + "/latest/api/token", 200, "zq9-imds-token");
         w.transport.respond("GET", kImdsCredentials, 200, "../zq9");
       },
       "instance metadata: the role name answer is not a role name"},
      {"metadata credentials code failed",
       imdsCredentialsAnswering(
           200, "{" + kImdsGood +
                    R"(,"Token":"zq9-t","Expiration":"2026-01-01T06:00:00Z","Code":"Failed"})"),
       "instance metadata: the credentials answer for role r has Code Failed, expected Success"},
      {"metadata credentials without a token",
       imdsCredentialsAnswering(200, "{" + kImdsGood + R"(,"Expiration":"2026-01-01T06:00:00Z"})"),
       "instance metadata: the credentials answer for role r lacks Token"},
      {"metadata credentials refused", imdsCredentialsAnswering(404, "zq9"),
       "instance metadata: the credentials request for role r answered HTTP 404"},
      {"metadata credentials unreachable",
       [](ChainWorld& w) {
         w.transport.respond("PUT", kImds + "/latest/api/token", 200, "zq9-imds-token");
         w.transport.respond("GET", kImdsCredentials, 200, "r");
       },
       "instance metadata: the credentials request for role r failed: Couldn't connect to server"},
      {"metadata address unusable",
       containerEnv({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "ftp://zq9"}}),
       "instance metadata: AWS_EC2_METADATA_SERVICE_ENDPOINT is unusable: the address's scheme is "
       "neither http nor https"},
  };
}

TEST(ProviderFailures, StopTheChainNamingProviderAndCauseWithoutSecrets) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ChainWorld w;
    c.setup(w);
    auto credentials = w.chain()->fetch();
    ASSERT_FALSE(credentials);
    EXPECT_EQ(credentials.error().kind, ProviderError::Kind::kFailed);
    EXPECT_EQ(credentials.error().message, w.expand(c.error));
    EXPECT_EQ(credentials.error().message.find("zq9"), std::string::npos)
        << credentials.error().message;
  }
}

}  // namespace
}  // namespace quorlet
