#pragma once

// What every credential source hands out, and the interface the sources share.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "common/error.h"
#include "dynamo/sigv4.h"

namespace quorlet {

struct AwsCredentials {
  Credentials keys;
  // When the credentials stop working; empty for long-lived keys, which never need renewal.
  std::optional<std::chrono::system_clock::time_point> expiration;
  // Which source of the chain supplied them ("web identity", "profile dev"...), for the log;
  // set by CredentialChain, so the providers leave it out.
  std::string provider = {};
};

// Why a provider produced no credentials.
struct ProviderError {
  enum class Kind {
    kNotApplicable,  // nothing configured for it here: the chain goes on to the next provider
    kFailed,         // configured but broken: the chain stops with this error
  };
  Kind kind = Kind::kFailed;
  // For kNotApplicable one phrase such as "environment not set"; for kFailed the provider's name,
  // a colon and the cause, e.g. "profile dev: credential_process exited with status 1". Never a
  // key, a token or an answer body.
  std::string message;
};

using ProviderResult = tl::expected<AwsCredentials, ProviderError>;

inline tl::unexpected<ProviderError> notApplicable(std::string reason) {
  return tl::unexpected<ProviderError>(
      ProviderError{ProviderError::Kind::kNotApplicable, std::move(reason)});
}

inline tl::unexpected<ProviderError> providerFailed(std::string message) {
  return tl::unexpected<ProviderError>(
      ProviderError{ProviderError::Kind::kFailed, std::move(message)});
}

// A source of credentials. fetch() asks the source anew each time (no caching: that is
// CachingCredentialsProvider's job). Implementations are not safe for concurrent calls;
// CachingCredentialsProvider never makes any.
class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual ProviderResult fetch() = 0;
};

// Fixed keys, e.g. those of the configuration file.
class StaticCredentialsProvider final : public CredentialsProvider {
 public:
  explicit StaticCredentialsProvider(Credentials keys) : keys_(std::move(keys)) {}
  ProviderResult fetch() override { return AwsCredentials{keys_, std::nullopt, "static keys"}; }

 private:
  const Credentials keys_;
};

}  // namespace quorlet
