#include <fmt/format.h>

#include <algorithm>

#include "auth/json_credentials.h"
#include "auth/providers.h"
#include "auth/url.h"

namespace quorlet {
namespace {

constexpr std::string_view kImdsName = "instance metadata";
constexpr std::string_view kTokenHeader = "X-aws-ec2-metadata-token";
constexpr size_t kMaxRoleNameBytes = 128;  // IAM allows 64
constexpr std::string_view kCredentialsPath = "/latest/meta-data/iam/security-credentials/";

bool isTrue(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return text == "true";
}

// The answers to the token request of a service without IMDSv2, after which the AWS CLI asks
// without a token.
bool refusesTokens(long status) {
  return status == 403 || status == 404 || status == 405;
}

AuthRequest metadataRequest(std::string method, std::string url) {
  AuthRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.connectTimeout = std::chrono::seconds(1);
  request.timeout = std::chrono::seconds(2);
  return request;
}

}  // namespace

ProviderResult InstanceMetadataProvider::fetch() {
  if (isTrue(environment_.valueOrEmpty("AWS_EC2_METADATA_DISABLED"))) {
    return notApplicable("instance metadata disabled");
  }
  std::string base = environment_.valueOrEmpty("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (base.empty()) base = kDefaultEndpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto url = parseUrl(base);
  if (!url) {
    return providerFailed(fmt::format("{}: AWS_EC2_METADATA_SERVICE_ENDPOINT is unusable: {}",
                                      kImdsName, url.error().message));
  }

  AuthRequest tokenRequest = metadataRequest("PUT", base + "/latest/api/token");
  tokenRequest.headers.emplace_back("X-aws-ec2-metadata-token-ttl-seconds", "21600");
  auto tokenAnswer = services_.transport.send(tokenRequest);
  // No answer at all is the common case off EC2: the chain's last provider then simply does not
  // apply.
  if (!tokenAnswer) return notApplicable("instance metadata unreachable");
  // Empty when the service serves IMDSv1 only: the requests below then go without a token.
  std::string token;
  if (tokenAnswer->status == 200) {
    token = tokenAnswer->body;
    if (token.empty() || token.find_first_of("\r\n") != std::string::npos) {
      return providerFailed(fmt::format("{}: the session token answer is not a token", kImdsName));
    }
  } else if (!refusesTokens(tokenAnswer->status)) {
    return providerFailed(fmt::format("{}: the session token request answered HTTP {}", kImdsName,
                                      tokenAnswer->status));
  }

  AuthRequest roleRequest = metadataRequest("GET", base + std::string(kCredentialsPath));
  if (!token.empty()) roleRequest.headers.emplace_back(kTokenHeader, token);
  auto roleAnswer = services_.transport.send(roleRequest);
  if (!roleAnswer) {
    return providerFailed(
        fmt::format("{}: the role request failed: {}", kImdsName, roleAnswer.error()));
  }
  if (roleAnswer->status == 404) return notApplicable("instance metadata has no role");
  if (roleAnswer->status != 200) {
    return providerFailed(
        fmt::format("{}: the role request answered HTTP {}", kImdsName, roleAnswer->status));
  }
  std::string_view role(roleAnswer->body);
  role = role.substr(0, role.find('\n'));
  while (!role.empty() && (role.back() == '\r' || role.back() == ' ')) role.remove_suffix(1);
  if (role.empty()) return notApplicable("instance metadata has no role");
  if (role.size() > kMaxRoleNameBytes || role.find_first_of("/?#% ") != std::string_view::npos) {
    return providerFailed(fmt::format("{}: the role name answer is not a role name", kImdsName));
  }

  AuthRequest credentialsRequest =
      metadataRequest("GET", base + std::string(kCredentialsPath) + std::string(role));
  if (!token.empty()) credentialsRequest.headers.emplace_back(kTokenHeader, token);
  auto credentialsAnswer = services_.transport.send(credentialsRequest);
  if (!credentialsAnswer) {
    return providerFailed(fmt::format("{}: the credentials request for role {} failed: {}",
                                      kImdsName, role, credentialsAnswer.error()));
  }
  if (credentialsAnswer->status != 200) {
    return providerFailed(fmt::format("{}: the credentials request for role {} answered HTTP {}",
                                      kImdsName, role, credentialsAnswer->status));
  }
  JsonCredentialsShape shape;
  shape.tokenRequired = true;
  shape.expirationRequired = true;
  shape.codeSuccess = true;
  auto credentials = parseJsonCredentials(credentialsAnswer->body, shape);
  if (!credentials) {
    return providerFailed(fmt::format("{}: the credentials answer for role {} {}", kImdsName, role,
                                      credentials.error().message));
  }
  return std::move(*credentials);
}

}  // namespace quorlet
