#include "config/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "config/slice.h"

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
// Event loops per side: past a few, loops only add threads; the bound keeps a typo from starting
// thousands.
constexpr int64_t kMaxIoThreads = 64;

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
  if (endpoint.ioThreads < 1 || endpoint.ioThreads > kMaxIoThreads) {
    return fail(fmt::format("{}.io_threads[{}] illegal, must be between 1 and {}", side,
                            endpoint.ioThreads, kMaxIoThreads));
  }
  // Each thread keeps at least one connection of its own (a pool has at least one).
  if (endpoint.ioThreads > std::max<int64_t>(endpoint.maxConnections, 1)) {
    return fail(fmt::format("{0}.io_threads[{1}] illegal, must be at most {0}.max_connections[{2}]",
                            side, endpoint.ioThreads, endpoint.maxConnections));
  }
  return {};
}

// The report's file name with "." elements and repeated separators dropped, as the file system
// reads it: "./report.json" and "report.json" name one file.
std::string reportFileName(std::string_view path) {
  std::string name;
  while (!path.empty()) {
    const size_t cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

// The repair file is written next to the report and nowhere else: a name that could reach out of
// the output directory (or be the directory itself, or the report) is refused rather than
// cleaned, so that nobody's file elsewhere is ever truncated.
Status validateRepairOutput(const RunOptions& options) {
  const std::string& name = options.repairOutput;
  if (name.empty()) return {};
  const bool blank = name.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  if (blank || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return fail(fmt::format(
        "repair_output[{}] illegal, must be a file name inside the output directory", name));
  }
  if (name == reportFileName(options.diffOutputJson)) {
    return fail(fmt::format("repair_output[{}] illegal, must differ from diff_output_json", name));
  }
  return {};
}

// The schedulers that run one process per slice number them in these variables, the first set
// wins: a Kubernetes Indexed Job, then an AWS Batch array job.
constexpr const char* kWorkerIndexVariables[] = {"JOB_COMPLETION_INDEX",
                                                 "AWS_BATCH_JOB_ARRAY_INDEX"};

std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// Resolves worker_index (the file's, else the scheduler's variable, else 0) and checks the three
// slice keys against each other and DynamoDB's limit on segments.
Status validateSlice(RunOptions& options, const Environment& environment) {
  if (options.workerCount < 1 || options.workerCount > kMaxTotalSegments) {
    return fail(fmt::format("worker_count[{}] illegal, must be between 1 and {}",
                            options.workerCount, kMaxTotalSegments));
  }
  if (!options.workerIndex) {
    for (const char* variable : kWorkerIndexVariables) {
      auto text = environment.get(variable);
      if (!text) continue;
      auto value = wholeNumber(*text);
      if (!value) {
        return fail(fmt::format("{}[{}] illegal, must be a whole number (the worker_index)",
                                variable, *text));
      }
      options.workerIndex = *value;
      break;
    }
  }
  const int64_t index = options.workerIndex.value_or(0);
  if (index < 0 || index >= options.workerCount) {
    return fail(
        fmt::format("worker_index[{}] illegal, must be between 0 and {} (below worker_count)",
                    index, options.workerCount - 1));
  }
  if (options.totalSegments) {
    if (*options.totalSegments < options.workerCount ||
        *options.totalSegments > kMaxTotalSegments) {
      return fail(fmt::format("total_segments[{}] illegal, must be between worker_count[{}] and {}",
                              *options.totalSegments, options.workerCount, kMaxTotalSegments));
    }
  } else if (options.scanParallel > kMaxTotalSegments / options.workerCount) {
    return fail(
        fmt::format("worker_count[{}] illegal with scan_parallel[{}], their product (the default "
                    "total_segments) must be at most {}",
                    options.workerCount, options.scanParallel, kMaxTotalSegments));
  }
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
  if (options.progress != "auto" && options.progress != "always" && options.progress != "never") {
    return fail(
        fmt::format("progress[{}] illegal, must be auto, always or never", options.progress));
  }
  if (Status repair = validateRepairOutput(options); !repair) return repair;
  if (Status slice = validateSlice(options, environment); !slice) return slice;
  if (options.maxErrors < 0) {
    return fail(
        fmt::format("max_errors[{}] illegal, must be 0 (no limit) or more", options.maxErrors));
  }
  if (options.recheckDelayMs < 0 || options.recheckDelayMs > kMaxRecheckDelayMs) {
    return fail(fmt::format("recheck_delay_ms[{}] illegal, must be between 0 and {}",
                            options.recheckDelayMs, kMaxRecheckDelayMs));
  }
  // A finding waiting for its recheck belongs to no page that a checkpoint could count as done.
  if (options.resume && options.recheckDelayMs > 0) {
    return fail(fmt::format("resume illegal with recheck_delay_ms[{}], set one of them only",
                            options.recheckDelayMs));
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
