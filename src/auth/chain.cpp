#include "auth/chain.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "auth/profile_files.h"

namespace quorlet {

ProviderResult CredentialChain::fetch() {
  if (winner_ != nullptr) {
    auto credentials = winner_->provider->fetch();
    // The source that served before has gone away: that is a failure now, not a reason to look
    // elsewhere for credentials of another identity.
    if (!credentials && credentials.error().kind == ProviderError::Kind::kNotApplicable) {
      return providerFailed(credentials.error().message);
    }
    if (credentials) credentials->provider = winner_->name;
    return credentials;
  }
  std::vector<std::string> reasons;
  for (const auto& link : links_) {
    auto credentials = link.provider->fetch();
    if (credentials) {
      winner_ = &link;
      credentials->provider = link.name;
      return credentials;
    }
    if (credentials.error().kind == ProviderError::Kind::kFailed) return credentials;
    // Links that only stand guard, or a part of a source whose other part speaks for it, give
    // no reason.
    if (!credentials.error().message.empty()) {
      reasons.push_back(std::move(credentials.error().message));
    }
  }
  return providerFailed(fmt::format("no credentials: {}", fmt::join(reasons, ", ")));
}

Result<std::string> resolveChainRegion(const std::string& configuredRegion,
                                       const std::string& configuredProfile,
                                       const Environment& environment) {
  if (!configuredRegion.empty()) return configuredRegion;
  for (const char* name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    std::string region = environment.valueOrEmpty(name);
    if (!region.empty()) return region;
  }
  const ProfileSelection selection = selectProfile(configuredProfile, environment);
  auto files = loadProfileFiles(environment);
  if (!files) {
    return rewrap(files.error(),
                  fmt::format("profile {}: {}", selection.name, files.error().message));
  }
  const Profile* profile = files->find(selection.name);
  if (profile == nullptr) return std::string();
  if (!profile->continued.empty()) {
    const ContinuedValue& c = profile->continued.front();
    return fail(ErrorCode::InvalidInput,
                fmt::format("profile {}: {} line {} is indented, so it continues the value of {} "
                            "(line {}) as the AWS CLI reads it; unindent it",
                            selection.name, c.file, c.continuationLine, c.key, c.keyLine));
  }
  return profile->get("region");
}

std::unique_ptr<CredentialChain> makeDefaultChain(const ChainSettings& settings,
                                                  const Environment& environment,
                                                  AuthServices services) {
  const ProfileSelection profile = selectProfile(settings.profile, environment);
  const std::string profileLink = "profile " + profile.name;
  auto profilePart = [&](ProfileProvider::Part part) {
    return CredentialChain::Link{
        profileLink,
        std::make_unique<ProfileProvider>(environment, profile, settings.region, services, part)};
  };
  std::vector<CredentialChain::Link> links;
  if (profile.named) links.push_back(profilePart(ProfileProvider::Part::kNamedExists));
  if (!profile.configured) {
    links.push_back({"environment", std::make_unique<EnvironmentProvider>(environment)});
  }
  links.push_back(profilePart(ProfileProvider::Part::kRoleChain));
  if (!profile.configured) {
    links.push_back({"web identity", std::make_unique<WebIdentityProvider>(
                                         environment, settings.region, services)});
  }
  links.push_back(profilePart(ProfileProvider::Part::kOwnCredentials));
  links.push_back(
      {"container credentials", std::make_unique<ContainerProvider>(environment, services)});
  links.push_back(
      {"instance metadata", std::make_unique<InstanceMetadataProvider>(environment, services)});
  return std::make_unique<CredentialChain>(std::move(links));
}

}  // namespace quorlet
