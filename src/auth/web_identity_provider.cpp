#include <fmt/format.h>

#include "auth/providers.h"
#include "auth/read_file.h"
#include "auth/sts.h"

namespace quorlet {

ProviderResult WebIdentityProvider::fetch() {
  const std::string tokenFile = environment_.valueOrEmpty("AWS_WEB_IDENTITY_TOKEN_FILE");
  const std::string roleArn = environment_.valueOrEmpty("AWS_ROLE_ARN");
  if (tokenFile.empty() && roleArn.empty()) return notApplicable("web identity not configured");
  if (roleArn.empty()) return notApplicable("web identity not configured (AWS_ROLE_ARN not set)");
  if (tokenFile.empty()) {
    return notApplicable("web identity not configured (AWS_WEB_IDENTITY_TOKEN_FILE not set)");
  }

  auto content = readWholeFile(tokenFile);
  if (!content) return providerFailed("web identity: " + content.error().message);
  WebIdentityRequest request;
  request.token = std::string(trimBlanks(*content));
  if (request.token.empty()) {
    return providerFailed(fmt::format("web identity: token file {} is empty", tokenFile));
  }
  request.roleArn = roleArn;
  request.sessionName = environment_.valueOrEmpty("AWS_ROLE_SESSION_NAME");
  if (request.sessionName.empty()) request.sessionName = defaultSessionName(services_.clock);

  auto endpoint = stsEndpoint(region_, environment_);
  if (!endpoint) return providerFailed("web identity: " + endpoint.error().message);
  StsClient sts(services_.transport, services_.clock, std::move(*endpoint));
  auto credentials = sts.assumeRoleWithWebIdentity(request);
  if (!credentials) return providerFailed("web identity: " + credentials.error().message);
  return std::move(*credentials);
}

}  // namespace quorlet
