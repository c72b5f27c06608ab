#include "config/validate.h"

#include <fmt/format.h>

namespace quorlet {
namespace {

// The most keys the service takes in one BatchGetItem.
constexpr int64_t kMaxLookupBatchSize = 100;

void overrideFrom(const Environment& environment, const char* variable, std::string& field) {
  if (auto value = environment.get(variable); value && !value->empty()) field = std::move(*value);
}

// `side` is "source" or "target". Only the source demands a secret, unless its access key id is
// of the form user:pass; an empty secret is then the placeholder, so that requests can be signed.
Status validateEndpoint(std::string_view side, EndpointOptions& endpoint, bool secretRequired,
                        const std::string& placeholderSecret) {
  if (endpoint.endpointUrl.empty() && endpoint.region.empty()) {
    return fail(fmt::format("at least one of {0}.endpoint_url or {0}.region should be set", side));
  }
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
  if (endpoint.table.empty()) return fail(fmt::format("{}.table can't be empty", side));
  return {};
}

}  // namespace

Status validateOptions(RunOptions& options, const Environment& environment) {
  overrideFrom(environment, "SOURCE_ACCESS_KEY_ID", options.source.accessKeyId);
  overrideFrom(environment, "SOURCE_SECRET_ACCESS_KEY", options.source.secretAccessKey);
  overrideFrom(environment, "TARGET_ACCESS_KEY_ID", options.target.accessKeyId);
  overrideFrom(environment, "TARGET_SECRET_ACCESS_KEY", options.target.secretAccessKey);

  if (Status source =
          validateEndpoint("source", options.source, true, options.placeholderSecretAccessKey);
      !source) {
    return source;
  }
  if (Status target =
          validateEndpoint("target", options.target, false, options.placeholderSecretAccessKey);
      !target) {
    return target;
  }
  if (options.lookupBatchSize < 1 || options.lookupBatchSize > kMaxLookupBatchSize) {
    return fail(fmt::format("lookup_batch_size[{}] illegal, must be between 1 and {}",
                            options.lookupBatchSize, kMaxLookupBatchSize));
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
