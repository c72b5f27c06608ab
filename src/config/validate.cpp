#include "config/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "common/run_files.h"
#include "config/option_table.h"
#include "config/slice.h"

namespace quorlet {
namespace {

constexpr std::string_view kDefaultChain = "default_chain";

tl::unexpected<Error> invalid(std::string message) {
  return fail(ErrorCode::InvalidInput, std::move(message));
}

// The values of every option by full key, defaults laid under the file's, as validation goes on:
// some steps complete them (credentials from the environment, a region from the chain, the
// resolved slice) before later steps look at them.
class Values {
 public:
  explicit Values(const RawOptions& raw) {
    for (const Option& option : optionTable()) {
      for (std::string_view side : kSides) {
        const std::string key = fullKey(option, side);
        if (auto value = defaulted(option, raw.get(key))) values_.emplace(key, std::move(*value));
        if (!option.perSide) break;
      }
    }
  }

  bool has(std::string_view key) const { return values_.find(key) != values_.end(); }
  const SettingValue& at(std::string_view key) const { return values_.find(key)->second; }
  int64_t integer(std::string_view key) const { return std::get<int64_t>(at(key)); }
  bool boolean(std::string_view key) const { return std::get<bool>(at(key)); }
  const std::string& text(std::string_view key) const { return std::get<std::string>(at(key)); }
  const std::vector<std::string>& texts(std::string_view key) const {
    return std::get<std::vector<std::string>>(at(key));
  }
  void set(std::string_view key, SettingValue value) {
    values_.insert_or_assign(std::string(key), std::move(value));
  }

 private:
  std::map<std::string, SettingValue, std::less<>> values_;
};

std::string choicesText(const OptionRule& rule) {
  std::string text;
  for (std::size_t i = 0; i < rule.choices.size(); ++i) {
    if (i > 0) text += i + 1 == rule.choices.size() ? " or " : ", ";
    text += rule.quoted ? fmt::format("'{}'", rule.choices[i]) : std::string(rule.choices[i]);
  }
  return text;
}

// What the rule asks of `value`, which it refuses.
std::string mustText(const OptionRule& rule, const SettingValue& value) {
  const int64_t* number = std::get_if<int64_t>(&value);
  const bool above = number && rule.max && *number > *rule.max;
  if (above && (!rule.min || !rule.must.empty())) return fmt::format("at most {}", *rule.max);
  if (!rule.must.empty()) return std::string(rule.must);
  if (!rule.choices.empty()) return choicesText(rule);
  return fmt::format("between {} and {}", rule.min.value_or(INT64_MIN),
                     rule.max.value_or(INT64_MAX));
}

// The option's own rule, as the table states it.
Status checkRule(const Option& option, std::string_view key, const Values& values) {
  const OptionRule& rule = option.rule;
  if (rule.empty() || !values.has(key)) return {};
  const SettingValue& value = values.at(key);
  bool allowed = true;
  if (const int64_t* number = std::get_if<int64_t>(&value)) {
    allowed = (!rule.min || *number >= *rule.min) && (!rule.max || *number <= *rule.max);
  } else if (const double* real = std::get_if<double>(&value)) {
    allowed = std::isfinite(*real) && (!rule.min || *real >= static_cast<double>(*rule.min)) &&
              (!rule.max || *real <= static_cast<double>(*rule.max));
  } else if (const std::string* text = std::get_if<std::string>(&value)) {
    allowed = std::find(rule.choices.begin(), rule.choices.end(), *text) != rule.choices.end();
  }
  if (allowed) return {};
  return invalid(
      fmt::format("{}[{}] illegal, must be {}", key, settingText(value), mustText(rule, value)));
}

const Option& option(std::string_view key) {
  return *findOption(key);
}

std::string key(std::string_view side, std::string_view name) {
  return fmt::format("{}.{}", side, name);
}

bool onDefaultChain(const Values& values, std::string_view side) {
  return values.text(key(side, "credential_source")) == kDefaultChain;
}

// `prefix` is "SOURCE" or "TARGET". A side on the default chain takes no keys from anywhere else:
// keys given anyway are refused rather than ignored, so that nobody believes they are in use. No
// message repeats a key.
Status prepareCredentials(std::string_view side, std::string_view prefix, Values& values,
                          const Environment& environment) {
  const std::string sourceKey = key(side, "credential_source");
  if (Status chosen = checkRule(option(sourceKey), sourceKey, values); !chosen) return chosen;
  const std::string accessKeyVariable = fmt::format("{}_ACCESS_KEY_ID", prefix);
  const std::string secretVariable = fmt::format("{}_SECRET_ACCESS_KEY", prefix);
  if (!onDefaultChain(values, side)) {
    if (const std::string& profile = values.text(key(side, "profile")); !profile.empty()) {
      return invalid(
          fmt::format("{0}.profile[{1}] illegal, must be empty unless "
                      "{0}.credential_source is '{2}'",
                      side, profile, kDefaultChain));
    }
    for (const auto& [variable, name] : {std::pair{accessKeyVariable, "access_key_id"},
                                         std::pair{secretVariable, "secret_access_key"}}) {
      if (auto value = environment.get(variable); value && !value->empty()) {
        values.set(key(side, name), std::move(*value));
      }
    }
    return {};
  }
  for (std::string_view name : {"access_key_id", "secret_access_key", "session_token"}) {
    if (!values.text(key(side, name)).empty()) {
      return invalid(
          fmt::format("{0}.{1} illegal, must be empty when {0}.credential_source is '{2}'", side,
                      name, kDefaultChain));
    }
  }
  for (const std::string& variable : {accessKeyVariable, secretVariable}) {
    if (!environment.valueOrEmpty(variable).empty()) {
      return invalid(fmt::format("{} illegal, must be unset when {}.credential_source is '{}'",
                                 variable, side, kDefaultChain));
    }
  }
  return {};
}

// Only the source demands a secret, unless its access key id is of the form user:pass; an empty
// secret is then the placeholder, so that requests can be signed. A side on the default chain
// has no keys here; its region may come from the chain's own sources.
Status validateEndpoint(std::string_view side, Values& values, bool secretRequired,
                        const ChainRegionLookup& chainRegion) {
  const bool chain = onDefaultChain(values, side);
  const std::string regionKey = key(side, "region");
  if (chain && values.text(regionKey).empty() && chainRegion) {
    auto region = chainRegion(values.text(regionKey), values.text(key(side, "profile")));
    if (!region) {
      return invalid(fmt::format("look up {}.region for the default chain failed[{}]", side,
                                 region.error().message));
    }
    values.set(regionKey, std::move(*region));
  }
  if (values.text(key(side, "endpoint_url")).empty() && values.text(regionKey).empty()) {
    return invalid(
        fmt::format("at least one of {0}.endpoint_url or {0}.region should be set", side));
  }
  if (!chain) {
    const std::string& accessKeyId = values.text(key(side, "access_key_id"));
    const std::string secretKey = key(side, "secret_access_key");
    if (accessKeyId.empty()) return invalid(fmt::format("{}.access_key_id can't be empty", side));
    if (secretRequired && values.text(secretKey).empty() &&
        accessKeyId.find(':') == std::string::npos) {
      return invalid(fmt::format(
          "{}.secret_access_key can't be empty when access_key_id is not in 'username:password' "
          "format",
          side));
    }
    if (values.text(secretKey).empty()) {
      values.set(secretKey, values.text("placeholder_secret_access_key"));
    }
  }
  if (values.text(key(side, "table")).empty()) {
    return invalid(fmt::format("{}.table can't be empty", side));
  }
  for (const Option& sideOption : optionTable()) {
    if (!sideOption.perSide || sideOption.key == "credential_source") continue;
    if (Status ruled = checkRule(sideOption, fullKey(sideOption, side), values); !ruled) {
      return ruled;
    }
  }
  // Each thread keeps at least one connection of its own (a pool has at least one).
  const int64_t ioThreads = values.integer(key(side, "io_threads"));
  const int64_t maxConnections = values.integer(key(side, "max_connections"));
  if (ioThreads > std::max<int64_t>(maxConnections, 1)) {
    return invalid(
        fmt::format("{0}.io_threads[{1}] illegal, must be at most {0}.max_connections[{2}]", side,
                    ioThreads, maxConnections));
  }
  return {};
}

// A name that stays inside the output directory: no separator, no NUL or other control
// character, not blank, not "." or "..".
bool plainFileName(std::string_view name) {
  const bool blank = name.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  return !blank && !control && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

// The report and the repair file are written into the output directory and nowhere else: a name
// that could reach out of it (or be the directory itself) is refused rather than cleaned, so that
// nobody's file elsewhere is ever truncated; so is a name of the run's own files, which the run
// would write over or remove with its checkpoint.
Status checkOutputFileName(std::string_view key, const std::string& name) {
  if (!plainFileName(name)) {
    return invalid(
        fmt::format("{}[{}] illegal, must be a file name inside the output directory", key, name));
  }
  if (std::find(kRunFileNames.begin(), kRunFileNames.end(), name) != kRunFileNames.end()) {
    return invalid(
        fmt::format("{}[{}] illegal, must not be a name the run uses for itself", key, name));
  }
  return {};
}

Status checkReportName(Values& values, const Environment&) {
  return checkOutputFileName("diff_output_json", values.text("diff_output_json"));
}

// The repair file is written next to the report, under a name of its own.
Status checkRepairOutput(Values& values, const Environment&) {
  const std::string& name = values.text("repair_output");
  if (name.empty()) return {};
  if (Status plain = checkOutputFileName("repair_output", name); !plain) return plain;
  if (name == values.text("diff_output_json")) {
    return invalid(
        fmt::format("repair_output[{}] illegal, must differ from diff_output_json", name));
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

// worker_index: the file's, else the scheduler's variable, else 0.
Status resolveWorkerIndex(Values& values, const Environment& environment) {
  if (!values.has("worker_index")) {
    for (const char* variable : kWorkerIndexVariables) {
      auto text = environment.get(variable);
      if (!text) continue;
      auto value = wholeNumber(*text);
      if (!value) {
        return invalid(fmt::format("{}[{}] illegal, must be a whole number (the worker_index)",
                                   variable, *text));
      }
      values.set("worker_index", *value);
      break;
    }
  }
  if (!values.has("worker_index")) values.set("worker_index", int64_t{0});
  const int64_t index = values.integer("worker_index");
  const int64_t count = values.integer("worker_count");
  if (index < 0 || index >= count) {
    return invalid(
        fmt::format("worker_index[{}] illegal, must be between 0 and {} (below worker_count)",
                    index, count - 1));
  }
  return {};
}

// total_segments: the file's, between worker_count and DynamoDB's limit, else scan_parallel ×
// worker_count, which must stay within that limit too.
Status resolveTotalSegments(Values& values, const Environment&) {
  const int64_t count = values.integer("worker_count");
  if (values.has("total_segments")) {
    const int64_t total = values.integer("total_segments");
    if (total < count || total > kMaxTotalSegments) {
      return invalid(
          fmt::format("total_segments[{}] illegal, must be between worker_count[{}] and {}", total,
                      count, kMaxTotalSegments));
    }
    return {};
  }
  const int64_t scanParallel = values.integer("scan_parallel");
  if (scanParallel > kMaxTotalSegments / count) {
    return invalid(
        fmt::format("worker_count[{}] illegal with scan_parallel[{}], their product (the default "
                    "total_segments) must be at most {}",
                    count, scanParallel, kMaxTotalSegments));
  }
  values.set("total_segments", scanParallel * count);
  return {};
}

Status checkAttributeNames(Values& values, const Environment&) {
  for (const std::string& name : values.texts("ignore_attributes")) {
    if (name.empty()) return invalid("ignore_attributes[] illegal, names must not be empty");
  }
  return {};
}

// A finding waiting for its recheck belongs to no page that a checkpoint could count as done.
Status checkResumeWithoutRecheck(Values& values, const Environment&) {
  if (values.boolean("resume") && values.integer("recheck_delay_ms") > 0) {
    return invalid(fmt::format("resume illegal with recheck_delay_ms[{}], set one of them only",
                               values.integer("recheck_delay_ms")));
  }
  return {};
}

// Scanning the peer reads all of it whatever the sample, so a sample would only leave findings out.
Status checkPeerReadWithoutSample(Values& values, const Environment&) {
  if (values.text("peer_read") == "scan" && values.integer("sample") > 0) {
    return invalid(fmt::format(
        "sample[{}] illegal with peer_read['scan']: a scan of the peer reads every item anyway, "
        "set one of them only",
        values.integer("sample")));
  }
  return {};
}

// The checks of a top-level option beyond its own rule, made right after that rule: those that
// look at other settings or at the environment.
using ExtraCheck = Status (*)(Values&, const Environment&);
const std::map<std::string_view, ExtraCheck> kExtraChecks = {
    {"diff_output_json", checkReportName},      {"repair_output", checkRepairOutput},
    {"worker_index", resolveWorkerIndex},       {"total_segments", resolveTotalSegments},
    {"ignore_attributes", checkAttributeNames}, {"resume", checkResumeWithoutRecheck},
    {"peer_read", checkPeerReadWithoutSample},
};

Settings store(const Values& values, bool sliced) {
  Settings settings;
  for (const Option& option : optionTable()) {
    for (std::string_view side : kSides) {
      EndpointSettings& endpoint = side == "source" ? settings.source : settings.target;
      const std::string key = fullKey(option, side);
      if (values.has(key)) option.binding.store(settings, endpoint, values.at(key));
      if (!option.perSide) break;
    }
  }
  settings.sliced = sliced;
  return settings;
}

}  // namespace

std::string logLevelOf(const RawOptions& raw) {
  return std::get<std::string>(*defaulted(option("log_level"), raw.get("log_level")));
}

Result<Settings> validateOptions(const RawOptions& raw, const Environment& environment,
                                 const ChainRegionLookup& chainRegion) {
  Values values(raw);
  if (Status source = prepareCredentials("source", "SOURCE", values, environment); !source) {
    return tl::unexpected(source.error());
  }
  if (Status target = prepareCredentials("target", "TARGET", values, environment); !target) {
    return tl::unexpected(target.error());
  }
  if (Status source = validateEndpoint("source", values, true, chainRegion); !source) {
    return tl::unexpected(source.error());
  }
  if (Status target = validateEndpoint("target", values, false, chainRegion); !target) {
    return tl::unexpected(target.error());
  }
  // check_mode comes last: it is what decides the roles of everything checked before it.
  for (const Option& topLevel : optionTable()) {
    if (topLevel.perSide || topLevel.key == "check_mode") continue;
    if (Status ruled = checkRule(topLevel, topLevel.key, values); !ruled) {
      return tl::unexpected(ruled.error());
    }
    if (auto extra = kExtraChecks.find(topLevel.key); extra != kExtraChecks.end()) {
      if (Status checked = extra->second(values, environment); !checked) {
        return tl::unexpected(checked.error());
      }
    }
  }
  if (Status mode = checkRule(option("check_mode"), "check_mode", values); !mode) {
    return tl::unexpected(mode.error());
  }
  return store(values, values.integer("worker_count") > 1 || raw.contains("total_segments"));
}

}  // namespace quorlet
