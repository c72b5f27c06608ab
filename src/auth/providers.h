#pragma once

// The five sources of the default credential chain (see chain.h for their order). Each one
// says "not applicable" with a short phrase when nothing is configured for it here, and fails
// with "<provider>: <cause>" when it is configured but cannot deliver. None is safe for
// concurrent fetch() calls (see CredentialsProvider). The environment and the services passed in
// must outlive them; the environment is read anew at each fetch.

#include <chrono>
#include <string>

#include "auth/credentials.h"
#include "auth/process_runner.h"
#include "auth/transport.h"
#include "common/clock.h"
#include "common/environment.h"

namespace quorlet {

// What the providers talk through.
struct AuthServices {
  AuthTransport& transport;
  ProcessRunner& processes;
  const Clock& clock;
};

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and, optionally, a session token: AWS_SECURITY_TOKEN
// (the legacy name, which the AWS CLI prefers when both are set), else AWS_SESSION_TOKEN.
class EnvironmentProvider final : public CredentialsProvider {
 public:
  explicit EnvironmentProvider(const Environment& environment) : environment_(environment) {}
  ProviderResult fetch() override;

 private:
  const Environment& environment_;
};

// STS AssumeRoleWithWebIdentity with the token in AWS_WEB_IDENTITY_TOKEN_FILE (read anew each
// time: the platform rotates it) for the role AWS_ROLE_ARN, session AWS_ROLE_SESSION_NAME.
class WebIdentityProvider final : public CredentialsProvider {
 public:
  // `region` picks the STS endpoint (see stsEndpoint).
  WebIdentityProvider(const Environment& environment, std::string region, AuthServices services)
      : environment_(environment), region_(std::move(region)), services_(services) {}
  ProviderResult fetch() override;

 private:
  const Environment& environment_;
  const std::string region_;
  const AuthServices services_;
};

// The profile whose credentials to use: the configured one, else AWS_PROFILE, else
// AWS_DEFAULT_PROFILE, else "default". An empty variable counts as unset.
struct ProfileSelection {
  std::string name;
  // chosen by the configuration, AWS_PROFILE or AWS_DEFAULT_PROFILE rather than by default
  bool named = false;
  // Chosen by the configuration, as the AWS CLI's --profile: the environment's keys and web
  // identity are then not consulted.
  bool configured = false;
};
ProfileSelection selectProfile(const std::string& configured, const Environment& environment);

// A profile of the shared files (see profile_files.h), read anew each time, resolved as the AWS
// CLI resolves it:
//   1. role_arn with source_profile: STS AssumeRole, signed with the source profile's own
//      credentials when it has static keys or assumes no role itself, else with the credentials
//      of its role in turn (one AssumeRole per hop; a profile may name itself as its source to
//      sign with its own keys). role_arn with credential_source (Environment, EcsContainer,
//      Ec2InstanceMetadata): signed with what that provider below delivers, fetched anew for
//      each AssumeRole. Both sources at once, and mfa_serial, are refused.
//   2. its own credentials: role_arn with web_identity_token_file (AssumeRoleWithWebIdentity);
//      SSO settings, refused; the credentials file's keys; credential_process; the config file's
//      keys. Keys and their session token (aws_security_token before aws_session_token) always
//      come from the same file.
// A profile chosen by name that does not exist, holds no credentials, has a value that goes on
// over an indented line, or sets what is refused is an error, never a reason to look further
// (which could sign as another identity); for the default profile, absent or without
// credentials, the provider does not apply.
class ProfileProvider final : public CredentialsProvider {
 public:
  static constexpr std::chrono::milliseconds kDefaultProcessLimit{60000};

  // Which part of the resolution fetch() does, so that the chain can put other sources between
  // them. The parts that do not apply say so with an empty reason.
  enum class Part {
    kWhole,           // 1 then 2
    kNamedExists,     // only checks that a profile chosen by name exists; never delivers
    kRoleChain,       // 1
    kOwnCredentials,  // 2
  };

  ProfileProvider(const Environment& environment, ProfileSelection profile, std::string region,
                  AuthServices services, Part part = Part::kWhole,
                  std::chrono::milliseconds processLimit = kDefaultProcessLimit)
      : environment_(environment),
        profile_(std::move(profile)),
        region_(std::move(region)),
        services_(services),
        part_(part),
        processLimit_(processLimit) {}
  ProviderResult fetch() override;

 private:
  const Environment& environment_;
  const ProfileSelection profile_;
  const std::string region_;
  const AuthServices services_;
  const Part part_;
  const std::chrono::milliseconds processLimit_;
};

// The container credentials endpoint: http://169.254.170.2 + AWS_CONTAINER_CREDENTIALS_RELATIVE_URI
// (ECS task roles), or AWS_CONTAINER_CREDENTIALS_FULL_URI (EKS pod identity and others; plain
// http only to loopback or link-local hosts). The Authorization header comes from
// AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE, read anew each time, or
// AWS_CONTAINER_AUTHORIZATION_TOKEN.
class ContainerProvider final : public CredentialsProvider {
 public:
  static constexpr std::string_view kEcsHost = "http://169.254.170.2";

  ContainerProvider(const Environment& environment, AuthServices services)
      : environment_(environment), services_(services) {}
  ProviderResult fetch() override;

 private:
  const Environment& environment_;
  const AuthServices services_;
};

// EC2 instance metadata: a session token first (IMDSv2), then the role's name and its
// credentials. When the token request is refused with HTTP 403, 404 or 405 (an instance or proxy
// that serves IMDSv1 only), the role and credentials are asked for without a token, as the AWS
// CLI does. AWS_EC2_METADATA_SERVICE_ENDPOINT replaces the address;
// AWS_EC2_METADATA_DISABLED=true turns the provider off. Short time limits, so that a machine
// without instance metadata is told apart quickly.
class InstanceMetadataProvider final : public CredentialsProvider {
 public:
  static constexpr std::string_view kDefaultEndpoint = "http://169.254.169.254";

  InstanceMetadataProvider(const Environment& environment, AuthServices services)
      : environment_(environment), services_(services) {}
  ProviderResult fetch() override;

 private:
  const Environment& environment_;
  const AuthServices services_;
};

}  // namespace quorlet
