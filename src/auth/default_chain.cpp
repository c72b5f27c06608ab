#include "auth/default_chain.h"

#include "auth/curl_auth_transport.h"
#include "auth/process_runner.h"

namespace quorlet {
namespace {

// The chain with the services it talks through, so that they live exactly as long as it does.
class OwningChain final : public CredentialsProvider {
 public:
  OwningChain(const ChainSettings& settings, const Environment& environment, const Clock& clock)
      : chain_(
            makeDefaultChain(settings, environment, AuthServices{transport_, processes_, clock})) {}

  ProviderResult fetch() override { return chain_->fetch(); }

 private:
  // Declared before the chain, which uses them: destroyed after it.
  CurlAuthTransport transport_;
  PosixProcessRunner processes_;
  const std::unique_ptr<CredentialChain> chain_;
};

}  // namespace

std::shared_ptr<CachingCredentialsProvider> makeDefaultChainSource(const ChainSettings& settings,
                                                                   const Environment& environment,
                                                                   const Clock& clock) {
  return std::make_shared<CachingCredentialsProvider>(
      std::make_unique<OwningChain>(settings, environment, clock), clock);
}

}  // namespace quorlet
