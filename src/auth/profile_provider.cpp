#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "auth/json_credentials.h"
#include "auth/profile_files.h"
#include "auth/providers.h"
#include "auth/read_file.h"
#include "auth/sts.h"

namespace quorlet {
namespace {

using MaybeCredentials = Result<std::optional<AwsCredentials>>;

// The settings that make a profile an IAM Identity Center (SSO) one, in the order they are named.
constexpr std::string_view kSsoKeys[] = {"sso_session",   "sso_start_url",
                                         "sso_region",    "sso_account_id",
                                         "sso_role_name", "sso_registration_scopes"};

bool hasStaticKeys(const Profile& profile) {
  return !profile.get("aws_access_key_id").empty() || !profile.get("aws_secret_access_key").empty();
}

// A role assumed with another profile's credentials; a web-identity profile assumes its role with
// its token instead.
bool assumesRole(const Profile& profile) {
  return !profile.get("role_arn").empty() && profile.get("web_identity_token_file").empty();
}

// A profile whose value goes on over an indented line is not used at all: the line may be a
// setting meant on its own (the AWS CLI would read it into the value above), and whatever the
// profile then yields could be another identity than the author meant.
Status singleLineValues(const Profile& profile) {
  if (profile.continued.empty()) return {};
  const ContinuedValue& c = profile.continued.front();
  return fail(ErrorCode::InvalidInput,
              fmt::format("{} line {} is indented, so it continues the value of {} (line {}) as "
                          "the AWS CLI reads it; unindent it",
                          c.file, c.continuationLine, c.key, c.keyLine));
}

// Credentials of one profile and, through source_profile, of the profiles it draws on. Texts of
// errors are relative to the profile asked for; the provider puts "profile NAME: " in front.
class ProfileResolver {
 public:
  ProfileResolver(const ProfileFiles& files, const Environment& environment,
                  const std::string& region, AuthServices services,
                  std::chrono::milliseconds processLimit)
      : files_(files),
        environment_(environment),
        region_(region),
        services_(services),
        processLimit_(processLimit) {}

  // Follows the source_profile links from `name` as roleChain() will and refuses a loop or a
  // missing profile before any request is made, so roleChain() always ends. The walk stops at a
  // source that signs with its own credentials: one with static keys or without a role to
  // assume, so that "a -> b -> a" with keys in b is no loop.
  Status checkSourceChain(const std::string& name) const {
    std::vector<std::string> trail = {name};
    const Profile* profile = files_.find(name);
    while (profile != nullptr && assumesRole(*profile)) {
      const std::string source = profile->get("source_profile");
      // No source is refused when the role is assumed; naming itself, the profile signs with its
      // own keys.
      if (source.empty() || source == trail.back()) break;
      if (std::find(trail.begin(), trail.end(), source) != trail.end()) {
        trail.push_back(source);
        return fail(ErrorCode::InvalidInput,
                    fmt::format("source_profile loop: {}", fmt::join(trail, " -> ")));
      }
      const Profile* next = files_.find(source);
      if (next == nullptr) {
        return fail(ErrorCode::NotFound,
                    fmt::format("source profile {} not found (source_profile of profile {})",
                                source, trail.back()));
      }
      trail.push_back(source);
      if (hasStaticKeys(*next) || !assumesRole(*next)) break;
      profile = next;
    }
    return {};
  }

  // The role `name` assumes with another profile's credentials; empty when it assumes none.
  MaybeCredentials roleChain(const std::string& name) const {
    const Profile& profile = *files_.find(name);
    if (auto checked = singleLineValues(profile); !checked) return tl::unexpected(checked.error());
    if (!assumesRole(profile)) return std::optional<AwsCredentials>();
    return assumeRole(name, profile);
  }

  // The profile's own credentials, in the AWS CLI's order; empty when it holds none.
  MaybeCredentials ownCredentials(const std::string& name) const {
    const Profile& profile = *files_.find(name);
    if (auto checked = singleLineValues(profile); !checked) return tl::unexpected(checked.error());
    if (!profile.get("web_identity_token_file").empty()) return webIdentity(profile);
    for (std::string_view key : kSsoKeys) {
      if (profile.has(key)) {
        return fail(ErrorCode::InvalidInput,
                    fmt::format("SSO profiles are not supported ({0} sets {1}); use a profile "
                                "with credential_process = aws configure export-credentials "
                                "--profile {0} --format process",
                                name, key));
      }
    }
    auto keys = keysIn(ProfileFileKind::kCredentials, name);
    if (!keys || *keys) return keys;
    const std::string command = profile.get("credential_process");
    if (!command.empty()) return runProcess(command);
    return keysIn(ProfileFileKind::kConfig, name);
  }

 private:
  // The keys of the profile's section in one file, with the session token of that same section.
  MaybeCredentials keysIn(ProfileFileKind kind, const std::string& name) const {
    const Profile* profile = files_.findIn(kind, name);
    if (profile == nullptr) return std::optional<AwsCredentials>();
    std::string keyId = profile->get("aws_access_key_id");
    std::string secret = profile->get("aws_secret_access_key");
    if (keyId.empty() && secret.empty()) return std::optional<AwsCredentials>();
    if (secret.empty()) {
      return fail(ErrorCode::InvalidInput,
                  "aws_access_key_id is set but aws_secret_access_key is not");
    }
    if (keyId.empty()) {
      return fail(ErrorCode::InvalidInput,
                  "aws_secret_access_key is set but aws_access_key_id is not");
    }
    // The legacy name first, as the AWS CLI reads it.
    const std::string token = profile->has("aws_security_token")
                                  ? profile->get("aws_security_token")
                                  : profile->get("aws_session_token");
    return AwsCredentials{Credentials{std::move(keyId), std::move(secret), token}, std::nullopt};
  }

  MaybeCredentials runProcess(const std::string& command) const {
    // The command line itself stays out of every message: it may carry a password.
    auto output = services_.processes.run(command, processLimit_);
    if (!output) return rewrap(output.error(), "credential_process " + output.error().message);
    if (output->signalled) {
      return fail(ErrorCode::Refused,
                  fmt::format("credential_process was ended by signal {}", output->status));
    }
    if (output->status != 0) {
      return fail(ErrorCode::Refused,
                  fmt::format("credential_process exited with status {}", output->status));
    }
    JsonCredentialsShape shape;
    shape.tokenMember = "SessionToken";
    shape.versionOne = true;
    auto credentials = parseJsonCredentials(output->standardOutput, shape);
    if (!credentials) {
      return rewrap(credentials.error(),
                    "credential_process output " + credentials.error().message);
    }
    return std::optional<AwsCredentials>(std::move(*credentials));
  }

  Result<StsClient> sts() const {
    auto endpoint = stsEndpoint(region_, environment_);
    if (!endpoint) return tl::unexpected(endpoint.error());
    return StsClient(services_.transport, services_.clock, std::move(*endpoint));
  }

  std::string sessionName(const Profile& profile) const {
    std::string name = profile.get("role_session_name");
    return name.empty() ? defaultSessionName(services_.clock) : name;
  }

  MaybeCredentials webIdentity(const Profile& profile) const {
    const std::string tokenFile = profile.get("web_identity_token_file");
    if (profile.get("role_arn").empty()) {
      return fail(ErrorCode::InvalidInput, "web_identity_token_file is set without role_arn");
    }
    auto duration = durationSeconds(profile);
    if (!duration) return tl::unexpected(duration.error());
    auto client = sts();
    if (!client) return tl::unexpected(client.error());
    auto token = readWholeFile(expandHome(tokenFile, environment_.valueOrEmpty("HOME")));
    if (!token) return tl::unexpected(token.error());
    WebIdentityRequest request{profile.get("role_arn"), sessionName(profile),
                               std::string(trimBlanks(*token)), *duration};
    if (request.token.empty()) {
      return fail(ErrorCode::InvalidInput,
                  fmt::format("web_identity_token_file {} is empty", tokenFile));
    }
    auto credentials = client->assumeRoleWithWebIdentity(request);
    if (!credentials) return tl::unexpected(credentials.error());
    return std::optional<AwsCredentials>(std::move(*credentials));
  }

  MaybeCredentials assumeRole(const std::string& name, const Profile& profile) const {
    if (!profile.get("mfa_serial").empty()) {
      return fail(
          ErrorCode::Unsupported,
          "role_arn with mfa_serial needs a one-time code, which a batch run cannot ask for");
    }
    const std::string credentialSource = profile.get("credential_source");
    const std::string source = profile.get("source_profile");
    if (!credentialSource.empty() && !source.empty()) {
      return fail(ErrorCode::InvalidInput,
                  "role_arn has both source_profile and credential_source; keep one");
    }
    auto duration = durationSeconds(profile);
    if (!duration) return tl::unexpected(duration.error());
    auto client = sts();
    if (!client) return tl::unexpected(client.error());
    if (source.empty() && credentialSource.empty()) {
      return fail(ErrorCode::InvalidInput, "role_arn is set without source_profile");
    }

    auto signer = credentialSource.empty() ? signerFor(name, source) : sourced(credentialSource);
    if (!signer) return tl::unexpected(signer.error());
    AssumeRoleRequest request{profile.get("role_arn"), sessionName(profile),
                              profile.get("external_id"), *duration};
    auto credentials = client->assumeRole(request, signer->keys);
    if (!credentials) return tl::unexpected(credentials.error());
    return std::optional<AwsCredentials>(std::move(*credentials));
  }

  // The credentials of a credential_source, asked anew at each renewal so that the role is assumed
  // with the source's current credentials. The names are the AWS CLI's, exactly as it spells them.
  Result<AwsCredentials> sourced(const std::string& credentialSource) const {
    std::unique_ptr<CredentialsProvider> provider;
    if (credentialSource == "Environment") {
      provider = std::make_unique<EnvironmentProvider>(environment_);
    } else if (credentialSource == "EcsContainer") {
      provider = std::make_unique<ContainerProvider>(environment_, services_);
    } else if (credentialSource == "Ec2InstanceMetadata") {
      provider = std::make_unique<InstanceMetadataProvider>(environment_, services_);
    } else {
      return fail(ErrorCode::InvalidInput,
                  fmt::format("credential_source {} is not one of Environment, EcsContainer, "
                              "Ec2InstanceMetadata",
                              credentialSource));
    }
    auto credentials = provider->fetch();
    if (credentials) return std::move(*credentials);
    if (credentials.error().kind == ProviderError::Kind::kNotApplicable) {
      return fail(ErrorCode::NotFound, fmt::format("credential_source {} has no credentials ({})",
                                                   credentialSource, credentials.error().message));
    }
    return fail(ErrorCode::Other, fmt::format("credential_source {}: {}", credentialSource,
                                              credentials.error().message));
  }

  // The credentials that sign `name`'s AssumeRole: the source's own when it has static keys or
  // assumes no role, else those of the source's role (checkSourceChain made sure this ends).
  Result<AwsCredentials> signerFor(const std::string& name, const std::string& source) const {
    const Profile& sourceProfile = *files_.find(source);
    if (source == name) {
      // A profile that names itself signs with its own keys; without any, that is a loop.
      if (!hasStaticKeys(sourceProfile)) {
        return fail(ErrorCode::InvalidInput,
                    fmt::format("source profile {} has no credentials", source));
      }
      auto own = ownCredentials(source);
      if (!own) return tl::unexpected(own.error());
      if (!*own) {
        return fail(ErrorCode::InvalidInput,
                    fmt::format("source profile {} has no credentials", source));
      }
      return std::move(**own);
    }
    MaybeCredentials signer = hasStaticKeys(sourceProfile) || !assumesRole(sourceProfile)
                                  ? ownCredentials(source)
                                  : roleChain(source);
    if (!signer) {
      return rewrap(signer.error(),
                    fmt::format("source profile {}: {}", source, signer.error().message));
    }
    if (!*signer) {
      return fail(ErrorCode::InvalidInput,
                  fmt::format("source profile {} has no credentials", source));
    }
    return std::move(**signer);
  }

  static Result<std::optional<int>> durationSeconds(const Profile& profile) {
    const std::string text = profile.get("duration_seconds");
    if (text.empty()) return std::optional<int>();
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
      return fail(ErrorCode::InvalidInput, "duration_seconds is not a positive whole number");
    }
    return std::optional<int>(value);
  }

  const ProfileFiles& files_;
  const Environment& environment_;
  const std::string& region_;
  const AuthServices services_;
  const std::chrono::milliseconds processLimit_;
};

}  // namespace

ProfileSelection selectProfile(const std::string& configured, const Environment& environment) {
  if (!configured.empty()) return {configured, true, true};
  // AWS_PROFILE first, then the older name, as the AWS CLI reads them.
  for (const char* variable : {"AWS_PROFILE", "AWS_DEFAULT_PROFILE"}) {
    std::string fromEnvironment = environment.valueOrEmpty(variable);
    if (!fromEnvironment.empty()) return {std::move(fromEnvironment), true, false};
  }
  return {"default", false, false};
}

ProviderResult ProfileProvider::fetch() {
  const std::string& name = profile_.name;
  // Only a profile chosen by name must exist, and only then do unreadable files stop the chain
  // before the environment is asked.
  if (part_ == Part::kNamedExists && !profile_.named) return notApplicable("");
  auto files = loadProfileFiles(environment_);
  if (!files) return providerFailed(fmt::format("profile {}: {}", name, files.error().message));
  if (files->find(name) == nullptr) {
    if (part_ == Part::kRoleChain || (part_ == Part::kNamedExists && !profile_.named)) {
      return notApplicable("");
    }
    if (!profile_.named) return notApplicable(fmt::format("profile {} not found", name));
    return providerFailed(fmt::format("profile {}: not found in {} or {}", name,
                                      files->credentialsPath, files->configPath));
  }
  if (part_ == Part::kNamedExists) return notApplicable("");

  ProfileResolver resolver(*files, environment_, region_, services_, processLimit_);
  if (part_ != Part::kOwnCredentials) {
    if (auto checked = resolver.checkSourceChain(name); !checked) {
      return providerFailed(fmt::format("profile {}: {}", name, checked.error().message));
    }
    auto role = resolver.roleChain(name);
    if (!role) return providerFailed(fmt::format("profile {}: {}", name, role.error().message));
    if (*role) return std::move(**role);
    if (part_ == Part::kRoleChain) return notApplicable("");
  }
  auto own = resolver.ownCredentials(name);
  if (!own) return providerFailed(fmt::format("profile {}: {}", name, own.error().message));
  if (*own) return std::move(**own);
  if (!profile_.named) return notApplicable(fmt::format("profile {} has no credentials", name));
  return providerFailed(fmt::format(
      "profile {}: has no credentials in {} or {} (none of aws_access_key_id, role_arn, "
      "web_identity_token_file, credential_process)",
      name, files->credentialsPath, files->configPath));
}

}  // namespace quorlet
