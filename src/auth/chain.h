#pragma once

// The default credential chain, in the order the AWS CLI looks for credentials: environment keys,
// the profile's role chain, the environment's web identity, the profile's own credentials,
// container endpoint, instance metadata. A profile chosen in the configuration stands for the
// CLI's --profile: the environment's keys and web identity are then not asked. A profile chosen
// by name (configuration or AWS_PROFILE) must exist before anything else is asked, and once it is
// reached it supplies the credentials or the chain stops with its error: it never goes on to the
// container or instance role.

#include <memory>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "auth/providers.h"
#include "common/environment.h"
#include "common/error.h"

namespace quorlet {

// Asks each provider in turn. The first that delivers wins and is the only one asked from then on
// (renewals go back to the same source). When none applies, the error lists every provider's
// reason (links that only stand guard give none): "no credentials: environment not set, web
// identity not configured, profile default not found, container endpoint not set, instance
// metadata unreachable". A provider that applies but
// fails stops the search with its own error. The credentials handed out carry the name of the
// link that supplied them. Not safe for concurrent fetch() calls.
class CredentialChain final : public CredentialsProvider {
 public:
  struct Link {
    std::string name;  // e.g. "web identity", "profile dev"
    std::unique_ptr<CredentialsProvider> provider;
  };

  explicit CredentialChain(std::vector<Link> links) : links_(std::move(links)) {}
  ProviderResult fetch() override;

 private:
  const std::vector<Link> links_;
  const Link* winner_ = nullptr;  // set by the first success
};

// One side's settings for the chain, from its configuration block.
struct ChainSettings {
  std::string profile;  // the configured profile; empty: AWS_PROFILE, else "default"
  std::string region;   // the side's region as resolveChainRegion gave it; may be empty
};

// The region of a side that uses the chain: the configured one, else AWS_REGION, else
// AWS_DEFAULT_REGION, else the selected profile's `region`; empty when none says. Fails only when
// the shared files cannot be read or parsed, or the profile has a value that goes on over an
// indented line.
Result<std::string> resolveChainRegion(const std::string& configuredRegion,
                                       const std::string& configuredProfile,
                                       const Environment& environment);

// The providers in the order above. STS calls go to the endpoint of `settings.region` (us-east-1
// when empty) unless AWS_ENDPOINT_URL_STS says otherwise. `environment` and the services must
// outlive the chain.
std::unique_ptr<CredentialChain> makeDefaultChain(const ChainSettings& settings,
                                                  const Environment& environment,
                                                  AuthServices services);

}  // namespace quorlet
