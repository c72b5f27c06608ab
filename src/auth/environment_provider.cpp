#include "auth/providers.h"

namespace quorlet {

ProviderResult EnvironmentProvider::fetch() {
  std::string keyId = environment_.valueOrEmpty("AWS_ACCESS_KEY_ID");
  std::string secret = environment_.valueOrEmpty("AWS_SECRET_ACCESS_KEY");
  if (keyId.empty() && secret.empty()) return notApplicable("environment not set");
  if (secret.empty()) {
    return providerFailed("environment: AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not");
  }
  if (keyId.empty()) {
    return providerFailed("environment: AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not");
  }
  // The legacy name comes first when both are set, as the AWS CLI reads them.
  std::string token = environment_.valueOrEmpty("AWS_SECURITY_TOKEN");
  if (token.empty()) token = environment_.valueOrEmpty("AWS_SESSION_TOKEN");
  return AwsCredentials{Credentials{std::move(keyId), std::move(secret), std::move(token)},
                        std::nullopt};
}

}  // namespace quorlet
