#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "auth/json_credentials.h"
#include "auth/profile_files.h"
#include "auth/providers.h"
#include "auth/read_file.h"
#include "auth/sts.h"

namespace quorlet {
namespace {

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

  // Follows the source_profile links from `name` and refuses a loop or a missing profile before
  // any request is made, so resolve() below always ends.
  Status checkSourceChain(const std::string& name) const {
    std::vector<std::string> trail = {name};
    const Profile* profile = files_.find(name);
    while (profile != nullptr && !profile->get("role_arn").empty()) {
      const std::string source = profile->get("source_profile");
      if (source.empty() || source == trail.back()) break;
      if (std::find(trail.begin(), trail.end(), source) != trail.end()) {
        trail.push_back(source);
        return fail(fmt::format("source_profile loop: {}", fmt::join(trail, " -> ")));
      }
      profile = files_.find(source);
      if (profile == nullptr) {
        return fail(fmt::format("source profile {} not found (source_profile of profile {})",
                                source, trail.back()));
      }
      trail.push_back(source);
    }
    return {};
  }

  // Empty when the profile holds no credentials of any kind.
  Result<std::optional<AwsCredentials>> resolve(const std::string& name) const {
    const Profile& profile = *files_.find(name);
    if (!profile.get("role_arn").empty()) return assumeRole(name, profile);
    auto keys = staticKeys(profile);
    if (!keys) return tl::unexpected(keys.error());
    if (*keys) return keys;
    const std::string command = profile.get("credential_process");
    if (!command.empty()) return runProcess(command);
    return std::optional<AwsCredentials>();
  }

 private:
  static Result<std::optional<AwsCredentials>> staticKeys(const Profile& profile) {
    std::string keyId = profile.get("aws_access_key_id");
    std::string secret = profile.get("aws_secret_access_key");
    if (keyId.empty() && secret.empty()) return std::optional<AwsCredentials>();
    if (secret.empty()) return fail("aws_access_key_id is set but aws_secret_access_key is not");
    if (keyId.empty()) return fail("aws_secret_access_key is set but aws_access_key_id is not");
    return AwsCredentials{
        Credentials{std::move(keyId), std::move(secret), profile.get("aws_session_token")},
        std::nullopt};
  }

  Result<std::optional<AwsCredentials>> runProcess(const std::string& command) const {
    // The command line itself stays out of every message: it may carry a password.
    auto output = services_.processes.run(command, processLimit_);
    if (!output) return fail("credential_process " + output.error().message);
    if (output->signalled) {
      return fail(fmt::format("credential_process was ended by signal {}", output->status));
    }
    if (output->status != 0) {
      return fail(fmt::format("credential_process exited with status {}", output->status));
    }
    JsonCredentialsShape shape;
    shape.tokenMember = "SessionToken";
    shape.versionOne = true;
    auto credentials = parseJsonCredentials(output->standardOutput, shape);
    if (!credentials) return fail("credential_process output " + credentials.error().message);
    return std::optional<AwsCredentials>(std::move(*credentials));
  }

  Result<std::optional<AwsCredentials>> assumeRole(const std::string& name,
                                                   const Profile& profile) const {
    if (!profile.get("mfa_serial").empty()) {
      return fail(
          "role_arn with mfa_serial needs a one-time code, which a batch run cannot ask for");
    }
    auto duration = durationSeconds(profile);
    if (!duration) return tl::unexpected(duration.error());
    std::string sessionName = profile.get("role_session_name");
    if (sessionName.empty()) sessionName = defaultSessionName(services_.clock);
    auto endpoint = stsEndpoint(region_, environment_);
    if (!endpoint) return tl::unexpected(endpoint.error());
    StsClient sts(services_.transport, services_.clock, std::move(*endpoint));

    const std::string source = profile.get("source_profile");
    if (source.empty()) {
      const std::string tokenFile = profile.get("web_identity_token_file");
      if (!tokenFile.empty()) {
        auto token = readWholeFile(expandHome(tokenFile, environment_.valueOrEmpty("HOME")));
        if (!token) return tl::unexpected(token.error());
        WebIdentityRequest request{profile.get("role_arn"), std::move(sessionName),
                                   std::string(trimBlanks(*token)), *duration};
        if (request.token.empty()) {
          return fail(fmt::format("web_identity_token_file {} is empty", tokenFile));
        }
        auto credentials = sts.assumeRoleWithWebIdentity(request);
        if (!credentials) return tl::unexpected(credentials.error());
        return std::optional<AwsCredentials>(std::move(*credentials));
      }
      if (!profile.get("credential_source").empty()) {
        return fail("credential_source is not supported; name a source_profile instead");
      }
      return fail("role_arn is set without source_profile");
    }

    // A profile may name itself as its source: its own keys then sign the call.
    Result<std::optional<AwsCredentials>> signer =
        source == name ? staticKeys(profile) : resolve(source);
    if (!signer) {
      if (source == name) return tl::unexpected(signer.error());
      return fail(fmt::format("source profile {}: {}", source, signer.error().message));
    }
    if (!*signer) return fail(fmt::format("source profile {} has no credentials", source));

    AssumeRoleRequest request{profile.get("role_arn"), std::move(sessionName),
                              profile.get("external_id"), *duration};
    auto credentials = sts.assumeRole(request, (*signer)->keys);
    if (!credentials) return tl::unexpected(credentials.error());
    return std::optional<AwsCredentials>(std::move(*credentials));
  }

  static Result<std::optional<int>> durationSeconds(const Profile& profile) {
    const std::string text = profile.get("duration_seconds");
    if (text.empty()) return std::optional<int>();
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
      return fail("duration_seconds is not a positive whole number");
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
  if (!configured.empty()) return {configured, true};
  std::string fromEnvironment = environment.valueOrEmpty("AWS_PROFILE");
  if (!fromEnvironment.empty()) return {std::move(fromEnvironment), true};
  return {"default", false};
}

ProviderResult ProfileProvider::fetch() {
  const std::string& name = profile_.name;
  auto files = loadProfileFiles(environment_);
  if (!files) return providerFailed(fmt::format("profile {}: {}", name, files.error().message));
  if (files->find(name) == nullptr) {
    if (!profile_.named) return notApplicable(fmt::format("profile {} not found", name));
    return providerFailed(fmt::format("profile {}: not found in {} or {}", name,
                                      files->credentialsPath, files->configPath));
  }
  ProfileResolver resolver(*files, environment_, region_, services_, processLimit_);
  if (auto checked = resolver.checkSourceChain(name); !checked) {
    return providerFailed(fmt::format("profile {}: {}", name, checked.error().message));
  }
  auto credentials = resolver.resolve(name);
  if (!credentials) {
    return providerFailed(fmt::format("profile {}: {}", name, credentials.error().message));
  }
  if (!*credentials) return notApplicable(fmt::format("profile {} has no credentials", name));
  return std::move(**credentials);
}

}  // namespace quorlet
