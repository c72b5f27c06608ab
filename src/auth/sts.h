#pragma once

// The two STS operations of the credential chain, over the Query protocol (form POST, XML answer):
// AssumeRoleWithWebIdentity, unsigned, and AssumeRole, signed with Signature Version 4.

#include <optional>
#include <string>

#include "auth/credentials.h"
#include "auth/transport.h"
#include "auth/url.h"
#include "common/clock.h"
#include "common/environment.h"
#include "common/error.h"

namespace quorlet {

struct StsEndpoint {
  std::string url;            // where requests go
  ParsedUrl parsed;           // its parts, for signing
  std::string signingRegion;  // the region AssumeRole is signed for
};

// The regional endpoint https://sts.REGION.amazonaws.com (".amazonaws.com.cn" for China regions;
// us-east-1 when `region` is empty), or AWS_ENDPOINT_URL_STS when set.
Result<StsEndpoint> stsEndpoint(const std::string& region, const Environment& environment);

struct WebIdentityRequest {
  std::string roleArn;
  std::string sessionName;
  std::string token;  // the identity token itself, a secret
  std::optional<int> durationSeconds;
};

struct AssumeRoleRequest {
  std::string roleArn;
  std::string sessionName;
  std::string externalId;  // empty: not sent
  std::optional<int> durationSeconds;
};

// One call at a time per client is enough for the providers; the client itself keeps no state.
// `transport` and `clock` must outlive it.
class StsClient {
 public:
  StsClient(AuthTransport& transport, const Clock& clock, StsEndpoint endpoint)
      : transport_(transport), clock_(clock), endpoint_(std::move(endpoint)) {}

  // Errors read e.g. "STS AssumeRole refused: AccessDenied: not authorized (HTTP 403)", or say
  // why the answer could not be used; they never contain a key, a token or the answer body
  // beyond the service's error code and message.
  Result<AwsCredentials> assumeRoleWithWebIdentity(const WebIdentityRequest& request);
  Result<AwsCredentials> assumeRole(const AssumeRoleRequest& request, const Credentials& signer);

 private:
  Result<AwsCredentials> call(std::string_view action, std::string body, HttpHeaders headers,
                              const std::vector<std::string_view>& secrets);

  AuthTransport& transport_;
  const Clock& clock_;
  const StsEndpoint endpoint_;
};

// A session name for role sessions nobody named: "quorlet-" and the time in seconds.
std::string defaultSessionName(const Clock& clock);

}  // namespace quorlet
