// Which provider of the default chain answers, what each one asks its service, and what the
// chain says when none applies.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "auth/timestamp.h"
#include "chain_support.h"

namespace quorlet {
namespace {

using testing::ChainWorld;
using testing::kEcsUrl;
using testing::kImds;
using testing::kImdsCredentials;
using testing::kStart;
using testing::kStsOverride;

const std::string kWebRole = "arn:aws:iam::123456789012:role/web";

void webIdentityEnv(ChainWorld& w) {
  w.env["AWS_WEB_IDENTITY_TOKEN_FILE"] = w.dir.write("jwt", "zq9-jwt-token\n");
  w.env["AWS_ROLE_ARN"] = kWebRole;
  w.env["AWS_ENDPOINT_URL_STS"] = kStsOverride;
  w.transport.respond("POST", kStsOverride, 200,
                      testing::stsAnswer("AssumeRoleWithWebIdentity", "ASIAWEB", "zq9-web-secret",
                                         "zq9-web-session"));
}

void containerEnv(ChainWorld& w) {
  w.env["AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"] = "/v2/credentials/zq9-task-id";
  w.transport.respond("GET", kEcsUrl, 200,
                      testing::jsonCredentials("ASIAECS", "zq9-ecs-secret", "zq9-ecs-session"));
}

void staticProfile(ChainWorld& w) {
  w.awsFile("credentials",
            "[default]\naws_access_key_id = AKIAPROFILE\naws_secret_access_key = zq9-profile\n");
}

TEST(CredentialChain, OrderOfProvidersAndReasonsWhenNoneApplies) {
  const std::string allAbsent =
      "no credentials: environment not set, web identity not configured, profile default not "
      "found, container endpoint not set, instance metadata unreachable";
  struct Case {
    std::string name;
    std::function<void(ChainWorld&)> setup;
    std::string keyId;  // the winner's key, or empty when an error is expected
    std::string error;
    std::string provider = "";  // the winner's name in the log
  };
  const std::vector<Case> cases = {
      {"nothing anywhere", [](ChainWorld&) {}, "", allAbsent},
      {"environment before everything",
       [](ChainWorld& w) {
         w.env["AWS_ACCESS_KEY_ID"] = "AKIAENV";
         w.env["AWS_SECRET_ACCESS_KEY"] = "zq9-env";
         webIdentityEnv(w);
         staticProfile(w);
         containerEnv(w);
         testing::serveImds(w.transport);
       },
       "AKIAENV", "", "environment"},
      {"web identity before the profile files",
       [](ChainWorld& w) {
         webIdentityEnv(w);
         staticProfile(w);
         containerEnv(w);
       },
       "ASIAWEB", "", "web identity"},
      {"profile files before the container",
       [](ChainWorld& w) {
         staticProfile(w);
         containerEnv(w);
         testing::serveImds(w.transport);
       },
       "AKIAPROFILE", "", "profile default"},
      {"container before instance metadata",
       [](ChainWorld& w) {
         containerEnv(w);
         testing::serveImds(w.transport);
       },
       "ASIAECS", "", "container credentials"},
      {"instance metadata last", [](ChainWorld& w) { testing::serveImds(w.transport); }, "ASIAIMDS",
       "", "instance metadata"},
      {"instance metadata turned off",
       [](ChainWorld& w) {
         w.env["AWS_EC2_METADATA_DISABLED"] = "TRUE";
         testing::serveImds(w.transport);
       },
       "",
       "no credentials: environment not set, web identity not configured, profile default not "
       "found, container endpoint not set, instance metadata disabled"},
      {"instance without a role",
       [](ChainWorld& w) {
         w.transport.respond("PUT", kImds + "/latest/api/token", 200, "zq9-imds-token");
         w.transport.respond("GET", kImdsCredentials, 404, "");
       },
       "",
       "no credentials: environment not set, web identity not configured, profile default not "
       "found, container endpoint not set, instance metadata has no role"},
      {"default profile holding only a region",
       [](ChainWorld& w) { w.awsFile("config", "[default]\nregion = eu-west-1\n"); }, "",
       "no credentials: environment not set, web identity not configured, profile default has no "
       "credentials, container endpoint not set, instance metadata unreachable"},
      {"half-configured web identity", [](ChainWorld& w) { w.env["AWS_ROLE_ARN"] = kWebRole; }, "",
       "no credentials: environment not set, web identity not configured "
       "(AWS_WEB_IDENTITY_TOKEN_FILE not set), profile default not found, container endpoint not "
       "set, instance metadata unreachable"},
      {"a stray session token is no credentials",
       [](ChainWorld& w) { w.env["AWS_SESSION_TOKEN"] = "zq9-stray"; }, "", allAbsent},
      {"a named profile that does not exist stops the chain",
       [](ChainWorld& w) {
         w.env["AWS_PROFILE"] = "dev";
         staticProfile(w);
         testing::serveImds(w.transport);
       },
       "", "profile dev: not found in {dir}/.aws/credentials or {dir}/.aws/config"},
      {"AWS_PROFILE picks the profile",
       [](ChainWorld& w) {
         w.env["AWS_PROFILE"] = "dev";
         w.awsFile("config",
                   "[profile dev]\naws_access_key_id = AKIADEV\naws_secret_access_key = zq9\n");
       },
       "AKIADEV", "", "profile dev"},
      {"half the environment keys stop the chain",
       [](ChainWorld& w) {
         w.env["AWS_ACCESS_KEY_ID"] = "AKIAENV";
         testing::serveImds(w.transport);
       },
       "", "environment: AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainWorld w;
    c.setup(w);
    auto credentials = w.chain()->fetch();
    if (c.keyId.empty()) {
      ASSERT_FALSE(credentials);
      EXPECT_EQ(credentials.error().kind, ProviderError::Kind::kFailed);
      EXPECT_EQ(credentials.error().message, w.expand(c.error));
    } else {
      ASSERT_TRUE(credentials) << credentials.error().message;
      EXPECT_EQ(credentials->keys.accessKeyId, c.keyId);
      EXPECT_EQ(credentials->provider, c.provider);
    }
  }
}

TEST(CredentialChain, TheConfiguredProfileWinsOverAwsProfile) {
  ChainWorld w;
  w.env["AWS_PROFILE"] = "other";
  w.awsFile("credentials",
            "[other]\naws_access_key_id = AKIAOTHER\naws_secret_access_key = zq9\n"
            "[mine]\naws_access_key_id = AKIAMINE\naws_secret_access_key = zq9\n");
  auto credentials = w.chain({"mine", ""})->fetch();
  ASSERT_TRUE(credentials) << credentials.error().message;
  EXPECT_EQ(credentials->keys.accessKeyId, "AKIAMINE");
}

// The profile chosen by name decides, as it does for the AWS CLI, and a broken or unsupported one
// stops the chain: instance metadata is served in every case and must never be asked.
TEST(CredentialChain, ANamedProfileDecidesAndNeverFallsThrough) {
  struct Case {
    std::string name;
    std::function<void(ChainWorld&)> setup;
    std::string configured;  // the configuration's profile
    std::string keyId;       // the winner's key, or empty when an error is expected
    std::string error;
    std::string provider = "";
  };
  auto envKeys = [](ChainWorld& w) {
    w.env["AWS_ACCESS_KEY_ID"] = "AKIAENV";
    w.env["AWS_SECRET_ACCESS_KEY"] = "zq9-env";
  };
  auto devKeys = [](ChainWorld& w) {
    w.awsFile("credentials", "[dev]\naws_access_key_id = AKIADEV\naws_secret_access_key = zq9\n");
  };
  const std::vector<Case> cases = {
      {"the configured profile wins over the environment's keys",
       [&](ChainWorld& w) {
         envKeys(w);
         devKeys(w);
       },
       "dev", "AKIADEV", "", "profile dev"},
      {"the configured profile wins over the environment's web identity",
       [&](ChainWorld& w) {
         webIdentityEnv(w);
         devKeys(w);
       },
       "dev", "AKIADEV", "", "profile dev"},
      {"AWS_PROFILE does not beat the environment's keys",
       [&](ChainWorld& w) {
         envKeys(w);
         devKeys(w);
         w.env["AWS_PROFILE"] = "dev";
       },
       "", "AKIAENV", "", "environment"},
      {"AWS_PROFILE naming a missing profile refuses even with keys in the environment",
       [&](ChainWorld& w) {
         envKeys(w);
         w.env["AWS_PROFILE"] = "gone";
       },
       "", "", "profile gone: not found in {dir}/.aws/credentials or {dir}/.aws/config"},
      {"a named profile without credentials",
       [](ChainWorld& w) { w.awsFile("config", "[profile dev]\nregion = eu-west-1\n"); }, "dev", "",
       "profile dev: has no credentials in {dir}/.aws/credentials or {dir}/.aws/config (none of "
       "aws_access_key_id, role_arn, web_identity_token_file, credential_process)"},
      {"an SSO profile",
       [](ChainWorld& w) {
         w.awsFile("config",
                   "[profile dev]\nsso_start_url = https://corp.awsapps.com/start\n"
                   "sso_region = eu-west-1\n");
       },
       "dev", "",
       "profile dev: SSO profiles are not supported (dev sets sso_start_url); use a profile with "
       "credential_process = aws configure export-credentials --profile dev --format process"},
      {"an SSO profile as the source of a role",
       [](ChainWorld& w) {
         w.env["AWS_PROFILE"] = "app";
         w.awsFile("config",
                   "[profile app]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = corp\n"
                   "[profile corp]\nsso_session = corp\nsso_account_id = 1\n"
                   "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\n");
       },
       "", "",
       "profile app: source profile corp: SSO profiles are not supported (corp sets "
       "sso_session); use a profile with credential_process = aws configure export-credentials "
       "--profile corp --format process"},
      {"keys of a named profile lost to an indented line",
       [](ChainWorld& w) {
         w.awsFile("credentials",
                   "[dev]\naws_access_key_id = AKIADEV\n  aws_secret_access_key = zq9\n");
       },
       "dev", "",
       "profile dev: {dir}/.aws/credentials line 3 is indented, so it continues the value of "
       "aws_access_key_id (line 2) as the AWS CLI reads it; unindent it"},
      {"keys of the default profile hidden under its region",
       [](ChainWorld& w) {
         w.awsFile("config",
                   "[default]\nregion = eu-west-1\n  aws_access_key_id = AKIADEF\n"
                   "  aws_secret_access_key = zq9\n");
       },
       "", "",
       "profile default: {dir}/.aws/config line 3 is indented, so it continues the value of "
       "region (line 2) as the AWS CLI reads it; unindent it"},
      {"keys indented alike under the section header are read",
       [](ChainWorld& w) {
         w.awsFile("credentials",
                   "[default]\n  aws_access_key_id = AKIAINDENT\n  aws_secret_access_key = zq9\n");
       },
       "", "AKIAINDENT", "", "profile default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainWorld w;
    c.setup(w);
    testing::serveImds(w.transport);
    auto credentials = w.chain({c.configured, "eu-west-1"})->fetch();
    if (c.keyId.empty()) {
      ASSERT_FALSE(credentials);
      EXPECT_EQ(credentials.error().kind, ProviderError::Kind::kFailed);
      EXPECT_EQ(credentials.error().message, w.expand(c.error));
    } else {
      ASSERT_TRUE(credentials) << credentials.error().message;
      EXPECT_EQ(credentials->keys.accessKeyId, c.keyId);
      EXPECT_EQ(credentials->provider, c.provider);
    }
    for (const auto& request : w.transport.requests()) {
      EXPECT_EQ(request.url.rfind(kImds, 0), std::string::npos) << request.url;
    }
  }
}

// On EKS with the pod's web identity in the environment, a profile whose role is assumed with a
// web-identity profile's credentials: the cross-account role, not the pod's own.
TEST(CredentialChain, AProfilesRoleChainWinsOverTheEnvironmentsWebIdentity) {
  ChainWorld w;
  webIdentityEnv(w);
  w.env["AWS_PROFILE"] = "cross";
  w.dir.write("profile-jwt", "zq9-profile-jwt\n");
  w.awsFile("config",
            "[profile cross]\nrole_arn = arn:aws:iam::222:role/cross\nsource_profile = pod\n"
            "[profile pod]\nrole_arn = arn:aws:iam::111:role/pod\n"
            "web_identity_token_file = ~/profile-jwt\n");
  w.transport.respond("POST", kStsOverride, 200,
                      testing::stsAnswer("AssumeRole", "ASIACROSS", "zq9-c", "zq9-cs"));
  auto credentials = w.chain()->fetch();
  ASSERT_TRUE(credentials) << credentials.error().message;
  EXPECT_EQ(credentials->keys.accessKeyId, "ASIACROSS");
  EXPECT_EQ(credentials->provider, "profile cross");
  const auto requests = w.transport.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%"
            "3A111%3Arole%2Fpod&RoleSessionName=quorlet-1767225600&WebIdentityToken=zq9-profile-"
            "jwt");
  EXPECT_NE(requests[1].body.find("Action=AssumeRole&"), std::string::npos);
  EXPECT_NE(requests[1].body.find("RoleArn=arn%3Aaws%3Aiam%3A%3A222%3Arole%2Fcross"),
            std::string::npos);
}

TEST(CredentialChain, EnvironmentTokenUnderEitherName) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"zq9-legacy", "zq9-new", "zq9-legacy"},
      {"", "zq9-new", "zq9-new"},
      {"zq9-legacy", "", "zq9-legacy"},
  };
  for (const auto& [legacy, current, expected] : cases) {
    ChainWorld w;
    w.env["AWS_ACCESS_KEY_ID"] = "ASIAENV";
    w.env["AWS_SECRET_ACCESS_KEY"] = "zq9-env";
    if (!legacy.empty()) w.env["AWS_SECURITY_TOKEN"] = legacy;
    if (!current.empty()) w.env["AWS_SESSION_TOKEN"] = current;
    auto credentials = w.chain()->fetch();
    ASSERT_TRUE(credentials) << credentials.error().message;
    EXPECT_EQ(credentials->keys.sessionToken, expected);
  }
}

TEST(CredentialChain, RenewalsGoBackToTheProviderThatServedFirst) {
  ChainWorld w;
  testing::serveImds(w.transport);
  auto chain = w.chain();
  ASSERT_TRUE(chain->fetch());
  // A profile appearing later must not switch the identity under a running check.
  staticProfile(w);
  auto again = chain->fetch();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->keys.accessKeyId, "ASIAIMDS");

  // Instance metadata that stops answering after the first round.
  ChainWorld gone;
  testing::serveImds(gone.transport);
  gone.transport.on("PUT", kImds + "/latest/api/token", tl::unexpected(std::string("timeout")));
  auto lost = gone.chain();
  ASSERT_TRUE(lost->fetch());
  auto failed = lost->fetch();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ProviderError::Kind::kFailed);
  EXPECT_EQ(failed.error().message, "instance metadata unreachable");
}

TEST(CredentialChain, RegionFromConfigurationEnvironmentOrProfile) {
  struct Case {
    std::string configured;
    std::map<std::string, std::string> env;
    std::string region;
  };
  const std::vector<Case> cases = {
      {"us-west-2",
       {{"AWS_REGION", "eu-west-1"}, {"AWS_DEFAULT_REGION", "eu-west-2"}},
       "us-west-2"},
      {"", {{"AWS_REGION", "eu-west-1"}, {"AWS_DEFAULT_REGION", "eu-west-2"}}, "eu-west-1"},
      {"", {{"AWS_DEFAULT_REGION", "eu-west-2"}}, "eu-west-2"},
      {"", {}, "ap-south-1"},
      {"", {{"AWS_PROFILE", "dev"}}, "sa-east-1"},
      {"", {{"AWS_PROFILE", "absent"}}, ""},
  };
  for (const auto& c : cases) {
    ChainWorld w;
    w.awsFile("config", "[default]\nregion = ap-south-1\n[profile dev]\nregion = sa-east-1\n");
    for (const auto& [name, value] : c.env) w.env[name] = value;
    auto region = resolveChainRegion(c.configured, "", w.environment());
    ASSERT_TRUE(region) << region.error().message;
    EXPECT_EQ(*region, c.region) << c.configured;
  }

  ChainWorld w;
  w.awsFile("config", "[default]\nregion = ap-south-1\n[profile dev]\nregion = sa-east-1\n");
  EXPECT_EQ(resolveChainRegion("", "dev", w.environment()).value(), "sa-east-1");
  w.awsFile("config", "[default\n");
  auto broken = resolveChainRegion("", "", w.environment());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message,
            w.expand("profile default: cannot parse {dir}/.aws/config line 1: a section header "
                     "lacks its ']'"));
}

TEST(WebIdentityProvider, UnsignedFormPostToTheRegionalEndpointWithAFreshToken) {
  ChainWorld w;
  const std::string tokenFile = w.dir.write("jwt", "zq9-first\n");
  w.env["AWS_WEB_IDENTITY_TOKEN_FILE"] = tokenFile;
  w.env["AWS_ROLE_ARN"] = kWebRole;
  w.env["AWS_ROLE_SESSION_NAME"] = "my session";
  const std::string url = "https://sts.eu-central-1.amazonaws.com/";
  w.transport.respond("POST", url, 200,
                      testing::stsAnswer("AssumeRoleWithWebIdentity", "ASIAWEB", "zq9-secret",
                                         "zq9-session", "2026-01-01T01:00:00.123Z"));
  WebIdentityProvider provider(w.environment(), "eu-central-1", w.services());
  auto credentials = provider.fetch();
  ASSERT_TRUE(credentials) << credentials.error().message;
  EXPECT_EQ(credentials->keys.accessKeyId, "ASIAWEB");
  EXPECT_EQ(credentials->keys.secretAccessKey, "zq9-secret");
  EXPECT_EQ(credentials->keys.sessionToken, "zq9-session");
  EXPECT_EQ(credentials->expiration, parseTimestamp("2026-01-01T01:00:00.123Z"));

  // The platform rotates the token file; each renewal must send the current token.
  w.dir.write("jwt", "zq9-second");
  ASSERT_TRUE(provider.fetch());
  const auto requests = w.transport.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%"
            "3A123456789012%3Arole%2Fweb&RoleSessionName=my%20session&WebIdentityToken=zq9-first");
  EXPECT_EQ(requests[0].headers,
            (HttpHeaders{{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}}));
  EXPECT_NE(requests[1].body.find("&WebIdentityToken=zq9-second"), std::string::npos);
}

TEST(WebIdentityProvider, EndpointPerRegionAndOverride) {
  struct Case {
    std::string region;
    std::string override;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"", "", "https://sts.us-east-1.amazonaws.com/"},
      {"cn-north-1", "", "https://sts.cn-north-1.amazonaws.com.cn/"},
      {"eu-west-1", "http://127.0.0.1:9/sts", "http://127.0.0.1:9/sts"},
  };
  for (const auto& c : cases) {
    ChainWorld w;
    w.env["AWS_WEB_IDENTITY_TOKEN_FILE"] = w.dir.write("jwt", "zq9");
    w.env["AWS_ROLE_ARN"] = kWebRole;
    if (!c.override.empty()) w.env["AWS_ENDPOINT_URL_STS"] = c.override;
    WebIdentityProvider provider(w.environment(), c.region, w.services());
    provider.fetch();
    const auto requests = w.transport.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, c.url) << c.region;
    // Without a name given, the session is named after the tool and the time.
    EXPECT_NE(requests[0].body.find("&RoleSessionName=quorlet-1767225600&"), std::string::npos);
  }
}

TEST(ProfileProvider, RoleChainSignsEachCallWithThePreviousCredentials) {
  ChainWorld w;
  w.env["AWS_ENDPOINT_URL_STS"] = kStsOverride;
  w.awsFile("config",
            "[profile app]\nrole_arn = arn:aws:iam::111:role/app\nsource_profile = mid\n"
            "role_session_name = s1\nexternal_id = ext\nduration_seconds = 1800\n"
            "[profile mid]\nrole_arn = arn:aws:iam::222:role/mid\nsource_profile = base\n");
  w.awsFile("credentials",
            "[base]\naws_access_key_id = AKIABASE\naws_secret_access_key = zq9-base\n");
  w.transport.respond("POST", kStsOverride, 200,
                      testing::stsAnswer("AssumeRole", "ASIAMID", "zq9-mid", "zq9-mid-session"));
  w.transport.respond("POST", kStsOverride, 200,
                      testing::stsAnswer("AssumeRole", "ASIAAPP", "zq9-app", "zq9-app-session"));
  auto credentials = w.chain({"app", "eu-west-1"})->fetch();
  ASSERT_TRUE(credentials) << credentials.error().message;
  EXPECT_EQ(credentials->keys.accessKeyId, "ASIAAPP");
  EXPECT_EQ(credentials->expiration, parseTimestamp("2026-01-01T01:00:00Z"));

  const auto requests = w.transport.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string midBody =
      "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A222%3Arole%2Fmid&"
      "RoleSessionName=quorlet-1767225600";
  const std::string appBody =
      "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A111%3Arole%2Fapp&"
      "RoleSessionName=s1&ExternalId=ext&DurationSeconds=1800";
  EXPECT_EQ(requests[0].body, midBody);
  EXPECT_EQ(requests[1].body, appBody);

  const HttpHeaders form = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  auto expectedHeaders = [&](const Credentials& signer, const std::string& body) {
    SigningRequest signing;
    signing.method = "POST";
    signing.host = "127.0.0.1:4566";
    signing.path = "/";
    signing.headers = &form;
    signing.payload = body;
    HttpHeaders headers = form;
    for (auto& header : signRequest(signer, "eu-west-1", "sts", signing, kStart)) {
      headers.push_back(header);
    }
    return headers;
  };
  EXPECT_EQ(requests[0].headers, expectedHeaders({"AKIABASE", "zq9-base", ""}, midBody));
  EXPECT_EQ(requests[1].headers,
            expectedHeaders({"ASIAMID", "zq9-mid", "zq9-mid-session"}, appBody));
}

// The source's own keys sign the call whenever it has any, even when it assumes a role of its
// own: one AssumeRole, and "a -> b -> a" with keys in b is no loop.
TEST(ProfileProvider, ASourceWithKeysSignsWithThemInOneHop) {
  for (const std::string bTarget : {"a", "c"}) {
    SCOPED_TRACE(bTarget);
    ChainWorld w;
    w.env["AWS_ENDPOINT_URL_STS"] = kStsOverride;
    w.awsFile("config",
              "[profile a]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = b\n"
              "[profile b]\nrole_arn = arn:aws:iam::2:role/b\nsource_profile = " +
                  bTarget +
                  "\n[profile c]\naws_access_key_id = AKIAC\naws_secret_access_key = zq9-c\n");
    w.awsFile("credentials", "[b]\naws_access_key_id = AKIAB\naws_secret_access_key = zq9-b\n");
    w.transport.respond("POST", kStsOverride, 200,
                        testing::stsAnswer("AssumeRole", "ASIAA", "zq9-a", "zq9-as"));
    auto credentials = w.chain({"a", "eu-west-1"})->fetch();
    ASSERT_TRUE(credentials) << credentials.error().message;
    EXPECT_EQ(credentials->keys.accessKeyId, "ASIAA");
    const auto requests = w.transport.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fa"),
              std::string::npos);
    std::string authorization;
    for (const auto& [name, value] : requests[0].headers) {
      if (name == "Authorization") authorization = value;
    }
    EXPECT_NE(authorization.find("Credential=AKIAB/"), std::string::npos) << authorization;
  }
}

// The value of a request's header, empty when absent.
std::string headerOf(const AuthRequest& request, const std::string& wanted) {
  for (const auto& [name, value] : request.headers) {
    if (name == wanted) return value;
  }
  return "";
}

// A role profile with credential_source: the named provider's credentials, and only they, sign
// the AssumeRole, and each renewal asks the source anew, so a rotated source signs the next one.
TEST(ProfileProvider, ARoleWithACredentialSourceIsSignedWithThatSourcesCredentials) {
  struct Case {
    std::string source;
    // Serves the source's first credentials (key id AKIASRC1) and, for services, the second ones
    // (AKIASRC2) as the next answer.
    std::function<void(ChainWorld&)> serve;
    // Rotates the source's credentials to the second ones where they are not answered.
    std::function<void(ChainWorld&)> rotate;
  };
  const std::vector<Case> cases = {
      {"Environment",
       [](ChainWorld& w) {
         w.env["AWS_ACCESS_KEY_ID"] = "AKIASRC1";
         w.env["AWS_SECRET_ACCESS_KEY"] = "zq9-src";
         w.env["AWS_SESSION_TOKEN"] = "zq9-src1-session";
       },
       [](ChainWorld& w) {
         w.env["AWS_ACCESS_KEY_ID"] = "AKIASRC2";
         w.env["AWS_SESSION_TOKEN"] = "zq9-src2-session";
       }},
      {"EcsContainer",
       [](ChainWorld& w) {
         w.env["AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"] = "/v2/credentials/zq9-task-id";
         for (const std::string n : {"1", "2"}) {
           w.transport.respond(
               "GET", kEcsUrl, 200,
               testing::jsonCredentials("AKIASRC" + n, "zq9-src", "zq9-src" + n + "-session"));
         }
       },
       [](ChainWorld&) {}},
      {"Ec2InstanceMetadata",
       [](ChainWorld& w) {
         w.transport.respond("PUT", kImds + "/latest/api/token", 200, "zq9-imds-token");
         w.transport.respond("GET", kImdsCredentials, 200, "r\n");
         for (const std::string n : {"1", "2"}) {
           w.transport.respond(
               "GET", kImdsCredentials + "r", 200,
               testing::jsonCredentials("AKIASRC" + n, "zq9-src", "zq9-src" + n + "-session"));
         }
       },
       [](ChainWorld&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ChainWorld w;
    w.env["AWS_ENDPOINT_URL_STS"] = kStsOverride;
    w.awsFile("config", "[profile app]\nrole_arn = arn:aws:iam::1:role/app\ncredential_source = " +
                            c.source + "\n");
    c.serve(w);
    w.transport.respond("POST", kStsOverride, 200,
                        testing::stsAnswer("AssumeRole", "ASIAAPP", "zq9-app", "zq9-app-session"));
    auto chain = w.chain({"app", "eu-west-1"});
    auto credentials = chain->fetch();
    ASSERT_TRUE(credentials) << credentials.error().message;
    EXPECT_EQ(credentials->keys.accessKeyId, "ASIAAPP");
    EXPECT_EQ(credentials->keys.sessionToken, "zq9-app-session");
    EXPECT_EQ(credentials->provider, "profile app");
    c.rotate(w);
    ASSERT_TRUE(chain->fetch());

    std::vector<AuthRequest> assumeRoles;
    for (const auto& request : w.transport.requests()) {
      if (request.url == kStsOverride) assumeRoles.push_back(request);
    }
    ASSERT_EQ(assumeRoles.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const std::string signer = "SRC" + std::to_string(i + 1);
      EXPECT_NE(assumeRoles[i].body.find("Action=AssumeRole&"), std::string::npos);
      EXPECT_NE(headerOf(assumeRoles[i], "Authorization").find("Credential=AKIA" + signer + "/"),
                std::string::npos);
      EXPECT_EQ(headerOf(assumeRoles[i], "X-Amz-Security-Token"),
                "zq9-src" + std::to_string(i + 1) + "-session");
    }
  }
}

// AWS_DEFAULT_PROFILE names the profile when AWS_PROFILE does not, as for the AWS CLI; the
// configuration's profile and AWS_PROFILE come first.
TEST(CredentialChain, AwsDefaultProfileNamesTheProfileAfterAwsProfile) {
  struct Case {
    std::string name;
    std::string configured;
    std::map<std::string, std::string> env;
    std::string keyId;  // empty: the refusal below
    std::string error = "";
  };
  const std::vector<Case> cases = {
      {"alone", "", {{"AWS_DEFAULT_PROFILE", "old"}}, "AKIAOLD"},
      {"after AWS_PROFILE",
       "",
       {{"AWS_PROFILE", "dev"}, {"AWS_DEFAULT_PROFILE", "old"}},
       "AKIADEV"},
      {"an empty AWS_PROFILE is unset",
       "",
       {{"AWS_PROFILE", ""}, {"AWS_DEFAULT_PROFILE", "old"}},
       "AKIAOLD"},
      {"after the configured profile", "dev", {{"AWS_DEFAULT_PROFILE", "old"}}, "AKIADEV"},
      {"naming a missing profile refuses",
       "",
       {{"AWS_DEFAULT_PROFILE", "gone"}},
       "",
       "profile gone: not found in {dir}/.aws/credentials or {dir}/.aws/config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainWorld w;
    for (const auto& [name, value] : c.env) w.env[name] = value;
    w.awsFile("credentials",
              "[default]\naws_access_key_id = AKIADEFAULT\naws_secret_access_key = zq9\n"
              "[dev]\naws_access_key_id = AKIADEV\naws_secret_access_key = zq9\n"
              "[old]\naws_access_key_id = AKIAOLD\naws_secret_access_key = zq9\n");
    w.awsFile("config", "[profile old]\nregion = ap-south-1\n");
    testing::serveImds(w.transport);
    auto credentials = w.chain({c.configured, "eu-west-1"})->fetch();
    if (c.keyId.empty()) {
      ASSERT_FALSE(credentials);
      EXPECT_EQ(credentials.error().message, w.expand(c.error));
      continue;
    }
    ASSERT_TRUE(credentials) << credentials.error().message;
    EXPECT_EQ(credentials->keys.accessKeyId, c.keyId);
    auto region = resolveChainRegion("", c.configured, w.environment());
    ASSERT_TRUE(region);
    EXPECT_EQ(*region, c.keyId == "AKIAOLD" ? "ap-south-1" : "");
  }
}

TEST(ProfileProvider, KindsOfProfileCredentials) {
  struct Case {
    std::string name;
    std::string config;
    std::string credentials;
    std::string keyId;
    std::string secret;
    std::string sessionToken;
    size_t stsCalls;
  };
  const std::vector<Case> cases = {
      {"static keys with a session token", "",
       "[default]\naws_access_key_id = AKIA1\naws_secret_access_key = zq9-1\n"
       "aws_session_token = zq9-t\n",
       "AKIA1", "zq9-1", "zq9-t", 0},
      {"the credentials file's keys win, without the config file's token",
       "[default]\naws_access_key_id = AKIACONFIG\naws_secret_access_key = zq9-config\n"
       "aws_session_token = zq9-config-token\n",
       "[default]\naws_access_key_id = AKIACREDS\naws_secret_access_key = zq9-creds\n", "AKIACREDS",
       "zq9-creds", "", 0},
      {"the config file's keys with their own token",
       "[default]\naws_access_key_id = AKIACONFIG\naws_secret_access_key = zq9-config\n"
       "aws_session_token = zq9-config-token\n",
       "[default]\naws_session_token = zq9-stray-token\nregion = eu-west-2\n", "AKIACONFIG",
       "zq9-config", "zq9-config-token", 0},
      {"the legacy token name first, in either file", "",
       "[default]\naws_access_key_id = AKIA3\naws_secret_access_key = zq9-3\n"
       "aws_session_token = zq9-new\naws_security_token = zq9-legacy\n",
       "AKIA3", "zq9-3", "zq9-legacy", 0},
      {"credential_process before the config file's keys",
       "[default]\ncredential_process = helper\naws_access_key_id = AKIA4\n"
       "aws_secret_access_key = zq9-4\n",
       "", "AKIAPROC", "zq9-proc", "zq9-proc-session", 0},
      {"a role whose source is the profile itself",
       "[default]\nrole_arn = arn:aws:iam::1:role/x\nsource_profile = default\n"
       "aws_access_key_id = AKIASELF\naws_secret_access_key = zq9-self\n",
       "", "ASIAROLE", "zq9-role", "zq9-role-session", 1},
      {"static keys win over credential_process", "[default]\ncredential_process = helper\n",
       "[default]\naws_access_key_id = AKIA2\naws_secret_access_key = zq9-2\n", "AKIA2", "zq9-2",
       "", 0},
      {"credential_process", "[default]\ncredential_process = /opt/helper --user zq9-pw\n", "",
       "AKIAPROC", "zq9-proc", "zq9-proc-session", 0},
      {"web identity in a profile",
       "[default]\nrole_arn = arn:aws:iam::1:role/x\nweb_identity_token_file = ~/jwt\n", "",
       "ASIAWEBP", "zq9-webp", "zq9-webp-session", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainWorld w;
    w.env["AWS_ENDPOINT_URL_STS"] = kStsOverride;
    w.dir.write("jwt", "zq9-jwt");
    if (!c.config.empty()) w.awsFile("config", c.config);
    if (!c.credentials.empty()) w.awsFile("credentials", c.credentials);
    w.transport.respond(
        "POST", kStsOverride, 200,
        testing::stsAnswer(c.keyId == "ASIAWEBP" ? "AssumeRoleWithWebIdentity" : "AssumeRole",
                           c.keyId, c.secret, c.sessionToken));
    w.processes.result =
        ProcessOutput{false, 0,
                      R"({"Version": 1, "AccessKeyId": "AKIAPROC", "SecretAccessKey": "zq9-proc",
            "SessionToken": "zq9-proc-session", "Expiration": "2026-01-01T00:30:00Z"})"};
    ProfileProvider provider(w.environment(), selectProfile("", w.environment()), "eu-west-1",
                             w.services());
    auto credentials = provider.fetch();
    ASSERT_TRUE(credentials) << credentials.error().message;
    EXPECT_EQ(credentials->keys.accessKeyId, c.keyId);
    EXPECT_EQ(credentials->keys.secretAccessKey, c.secret);
    EXPECT_EQ(credentials->keys.sessionToken, c.sessionToken);
    EXPECT_EQ(w.transport.requests().size(), c.stsCalls);
  }

  ChainWorld w;
  w.awsFile("config", "[default]\ncredential_process = /opt/helper --user zq9-pw\n");
  w.processes.result = ProcessOutput{
      false, 0,
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"zq9","Expiration":"2026-01-01T00:30:00Z"})"};
  ProfileProvider provider(w.environment(), {"default", false}, "", w.services());
  auto credentials = provider.fetch();
  ASSERT_TRUE(credentials) << credentials.error().message;
  EXPECT_EQ(w.processes.commands, std::vector<std::string>{"/opt/helper --user zq9-pw"});
  EXPECT_EQ(credentials->expiration, parseTimestamp("2026-01-01T00:30:00Z"));
}

TEST(ContainerProvider, RelativeAndFullAddressesWithTheAuthorizationToken) {
  ChainWorld w;
  containerEnv(w);
  const std::string tokenFile = w.dir.write("auth", "zq9-auth-1\n");
  w.env["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = tokenFile;
  w.env["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = "zq9-env-token-ignored";
  ContainerProvider provider(w.environment(), w.services());
  auto credentials = provider.fetch();
  ASSERT_TRUE(credentials) << credentials.error().message;
  EXPECT_EQ(credentials->keys.accessKeyId, "ASIAECS");
  EXPECT_EQ(credentials->keys.sessionToken, "zq9-ecs-session");
  EXPECT_EQ(credentials->expiration, parseTimestamp("2026-01-01T06:00:00Z"));
  // The agent rotates the token file too.
  w.dir.write("auth", "zq9-auth-2");
  ASSERT_TRUE(provider.fetch());
  auto requests = w.transport.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].url, kEcsUrl);
  EXPECT_EQ(requests[0].headers,
            (HttpHeaders{{"Authorization", "zq9-auth-1"}, {"Accept", "application/json"}}));
  EXPECT_EQ(requests[1].headers.front().second, "zq9-auth-2");

  for (const std::string full :
       {"http://127.0.0.1:8080/creds", "http://[fd00:ec2::23]/v1/credentials",
        "https://creds.example.com/x"}) {
    ChainWorld f;
    f.env["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = full;
    f.env["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = "zq9-env-token";
    f.transport.respond("GET", full, 200, R"({"AccessKeyId":"AKIAFULL","SecretAccessKey":"zq9"})");
    ContainerProvider full_provider(f.environment(), f.services());
    auto fetched = full_provider.fetch();
    ASSERT_TRUE(fetched) << full << ": " << fetched.error().message;
    EXPECT_EQ(fetched->keys.accessKeyId, "AKIAFULL");
    EXPECT_FALSE(fetched->expiration);
    EXPECT_EQ(f.transport.requests().at(0).headers.front(),
              (std::pair<std::string, std::string>{"Authorization", "zq9-env-token"}));
  }
}

TEST(InstanceMetadataProvider, SessionTokenFirstThenRoleThenCredentials) {
  ChainWorld w;
  w.env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = "http://127.0.0.1:7070/";
  w.transport.respond("PUT", "http://127.0.0.1:7070/latest/api/token", 200, "zq9-imds-token");
  const std::string list = "http://127.0.0.1:7070/latest/meta-data/iam/security-credentials/";
  w.transport.respond("GET", list, 200, "app-role\n");
  w.transport.respond("GET", list + "app-role", 200,
                      testing::jsonCredentials("ASIAIMDS", "zq9-s", "zq9-t"));
  InstanceMetadataProvider provider(w.environment(), w.services());
  auto credentials = provider.fetch();
  ASSERT_TRUE(credentials) << credentials.error().message;
  EXPECT_EQ(credentials->keys.accessKeyId, "ASIAIMDS");
  EXPECT_EQ(credentials->keys.sessionToken, "zq9-t");
  EXPECT_EQ(credentials->expiration, parseTimestamp("2026-01-01T06:00:00Z"));

  const auto requests = w.transport.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].headers, (HttpHeaders{{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}));
  EXPECT_LE(requests[0].connectTimeout, std::chrono::seconds(1));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].headers, (HttpHeaders{{"X-aws-ec2-metadata-token", "zq9-imds-token"}}));
  }
  EXPECT_EQ(requests[2].url, list + "app-role");
}

// A service without IMDSv2 refuses the token request: the role and its credentials are then asked
// for without a token. Any other refusal stops there.
TEST(InstanceMetadataProvider, WithoutIMDSv2TheRoleIsAskedForWithoutAToken) {
  for (long status : {403L, 404L, 405L, 400L, 500L}) {
    SCOPED_TRACE(status);
    ChainWorld w;
    w.transport.respond("PUT", kImds + "/latest/api/token", status, "");
    w.transport.respond("GET", kImdsCredentials, 200, "app-role\n");
    w.transport.respond("GET", kImdsCredentials + "app-role", 200,
                        testing::jsonCredentials("ASIAIMDS", "zq9-s", "zq9-t"));
    InstanceMetadataProvider provider(w.environment(), w.services());
    auto credentials = provider.fetch();
    const auto requests = w.transport.requests();
    if (status >= 403 && status <= 405) {
      ASSERT_TRUE(credentials) << credentials.error().message;
      EXPECT_EQ(credentials->keys.accessKeyId, "ASIAIMDS");
      ASSERT_EQ(requests.size(), 3u);
      for (size_t i = 1; i < 3; ++i) EXPECT_EQ(requests[i].headers, HttpHeaders{});
    } else {
      ASSERT_FALSE(credentials);
      EXPECT_EQ(
          credentials.error().message,
          "instance metadata: the session token request answered HTTP " + std::to_string(status));
      EXPECT_EQ(requests.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace quorlet
