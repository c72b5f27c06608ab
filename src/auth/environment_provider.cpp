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
  return AwsCredentials{Credentials{std::move(keyId), std::move(secret),
                                    environment_.valueOrEmpty("AWS_SESSION_TOKEN")},
                        std::nullopt};
}

}  // namespace quorlet
