#include "config/validate.h"

#include <fmt/format.h>

namespace quorlet {
namespace {

constexpr std::string_view kFromConfig = "config";
constexpr std::string_view kDefaultChain = "default_chain";

bool usesDefaultChain(const EndpointOptions& endpoint) {
  return endpoint.credentialSource == kDefaultChain;
}
// The most keys the service takes in one BatchGetItem.
constexpr int64_t kMaxLookupBatchSize = 100;
// An hour: findings are held (in memory, bounded) for this long, and a replication lag longer
// than that is a difference worth reporting.
constexpr int64_t kMaxRecheckDelayMs = 3600000;

void overrideFrom(const Environment& environment, const char* variable, std::string& field) {
  if (auto value = environment.get(variable); value && !value->empty()) field = std::move(*value);
}

// `side` is "source" or "target", `prefix` "SOURCE" or "TARGET". A side on the default chain
// takes no keys from anywhere else: keys given anyway are refused rather than ignored, so that
// nobody believes they are in use. No message repeats a key.
Status prepareCredentials(std::string_view side, std::string_view prefix, EndpointOptions& endpoint,
                          const Environment& environment) {
  if (endpoint.credentialSource != kFromConfig && !usesDefaultChain(endpoint)) {
    return fail(fmt::format("{}.credential_source[{}] illegal, must be '{}' or '{}'", side,
                            endpoint.credentialSource, kFromConfig, kDefaultChain));
  }
  const std::string accessKeyVariable = fmt::format("{}_ACCESS_KEY_ID", prefix);
  const std::string secretVariable = fmt::format("{}_SECRET_ACCESS_KEY", prefix);
  if (!usesDefaultChain(endpoint)) {
    if (!endpoint.profile.empty()) {
      return fail(
          fmt::format("{0}.profile[{1}] illegal, must be empty unless "
                      "{0}.credential_source is '{2}'",
                      side, endpoint.profile, kDefaultChain));
    }
    overrideFrom(environment, accessKeyVariable.c_str(), endpoint.accessKeyId);
    overrideFrom(environment, secretVariable.c_str(), endpoint.secretAccessKey);
    return {};
  }
  const std::pair<std::string_view, bool> configured[] = {
      {"access_key_id", !endpoint.accessKeyId.empty()},
      {"secret_access_key", !endpoint.secretAccessKey.empty()},
      {"session_token", !endpoint.sessionToken.empty()},
  };
  for (const auto& [key, set] : configured) {
    if (set) {
      return fail(fmt::format("{0}.{1} illegal, must be empty when {0}.credential_source is '{2}'",
                              side, key, kDefaultChain));
    }
  }
  for (const std::string& variable : {accessKeyVariable, secretVariable}) {
    if (!environment.valueOrEmpty(variable).empty()) {
      return fail(fmt::format("{} illegal, must be unset when {}.credential_source is '{}'",
                              variable, side, kDefaultChain));
    }
  }
  return {};
}

// Only the source demands a secret, unless its access key id is of the form user:pass; an empty
// secret is then the placeholder, so that requests can be signed. A side on the default chain
// has no keys here; its region may come from the chain's own sources.
Status validateEndpoint(std::string_view side, EndpointOptions& endpoint, bool secretRequired,
                        const std::string& placeholderSecret,
                        const ChainRegionLookup& chainRegion) {
  if (usesDefaultChain(endpoint) && endpoint.region.empty() && chainRegion) {
    auto region = chainRegion(endpoint);
    if (!region) {
      return fail(fmt::format("look up {}.region for the default chain failed[{}]", side,
                              region.error().message));
    }
    endpoint.region = std::move(*region);
  }
  if (endpoint.endpointUrl.empty() && endpoint.region.empty()) {
    return fail(fmt::format("at least one of {0}.endpoint_url or {0}.region should be set", side));
  }
  if (!usesDefaultChain(endpoint)) {
    if (endpoint.accessKeyId.empty())
      return fail(fmt::format("{}.access_key_id can't be empty", side));
    if (secretRequired && endpoint.secretAccessKey.empty() &&
        endpoint.accessKeyId.find(':') == std::string::npos) {
      return fail(fmt::format(
          "{}.secret_access_key can't be empty when access_key_id is not in 'username:password' "
          "format",
          side));
    }
    if (endpoint.secretAccessKey.empty()) endpoint.secretAccessKey = placeholderSecret;
  }
  if (endpoint.table.empty()) return fail(fmt::format("{}.table can't be empty", side));
  return {};
}

}  // namespace

Status validateOptions(RunOptions& options, const Environment& environment,
                       const ChainRegionLookup& chainRegion) {
  if (Status source = prepareCredentials("source", "SOURCE", options.source, environment);
      !source) {
    return source;
  }
  if (Status target = prepareCredentials("target", "TARGET", options.target, environment);
      !target) {
    return target;
  }

  if (Status source = validateEndpoint("source", options.source, true,
                                       options.placeholderSecretAccessKey, chainRegion);
      !source) {
    return source;
  }
  if (Status target = validateEndpoint("target", options.target, false,
                                       options.placeholderSecretAccessKey, chainRegion);
      !target) {
    return target;
  }
  if (options.maxRetries < 0 || options.maxRetries > 10) {
    return fail(
        fmt::format("max_retries[{}] illegal, must be between 0 and 10", options.maxRetries));
  }
  if (options.lookupBatchSize < 1 || options.lookupBatchSize > kMaxLookupBatchSize) {
    return fail(fmt::format("lookup_batch_size[{}] illegal, must be between 1 and {}",
                            options.lookupBatchSize, kMaxLookupBatchSize));
  }
  if (options.recheckDelayMs < 0 || options.recheckDelayMs > kMaxRecheckDelayMs) {
    return fail(fmt::format("recheck_delay_ms[{}] illegal, must be between 0 and {}",
                            options.recheckDelayMs, kMaxRecheckDelayMs));
  }
  for (const std::string& name : options.ignoreAttributes) {
    if (name.empty()) return fail("ignore_attributes[] illegal, names must not be empty");
  }
  return {};
}

Status validateCheckMode(const RunOptions& options) {
  if (options.checkMode != "source" && options.checkMode != "target") {
    return fail(fmt::format("check_mode[{}] illegal, must be '{}' or '{}'", options.checkMode,
                            "source", "target"));
  }
  return {};
}

}  // namespace quorlet
