#include "config/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

// The values of every option, defaults laid under the file's, as validation goes on: some steps
// complete them (credentials from the environment, a region from the chain, the resolved slice)
// before later steps look at them. A per-side option is asked for with its side ("source" or
// "target"), a top-level one without.
class Values {
 public:
  explicit Values(const RawOptions& raw) {
    for (const Option& option : optionTable()) {
      for (std::string_view side : kSides) {
        if (auto value = defaulted(option, raw.get(fullKey(option, side)))) {
          slot(option.id, side) = std::move(*value);
        }
        if (!option.perSide) break;
      }
    }
  }

  bool has(OptionId id, std::string_view side = {}) const { return slot(id, side).has_value(); }
  const SettingValue& at(OptionId id, std::string_view side = {}) const { return *slot(id, side); }
  int64_t integer(OptionId id, std::string_view side = {}) const {
    return std::get<int64_t>(at(id, side));
  }
  bool boolean(OptionId id) const { return std::get<bool>(at(id)); }
  const std::string& text(OptionId id, std::string_view side = {}) const {
    return std::get<std::string>(at(id, side));
  }
  const std::vector<std::string>& texts(OptionId id) const {
    return std::get<std::vector<std::string>>(at(id));
  }
  void set(OptionId id, std::string_view side, SettingValue value) {
    slot(id, side) = std::move(value);
  }
  void set(OptionId id, SettingValue value) { set(id, {}, std::move(value)); }

 private:
  static std::size_t index(OptionId id, std::string_view side) {
    return static_cast<std::size_t>(id) * 2 + (side == kSides[1] ? 1 : 0);
  }
  std::optional<SettingValue>& slot(OptionId id, std::string_view side) {
    return values_[index(id, side)];
  }
  const std::optional<SettingValue>& slot(OptionId id, std::string_view side) const {
    return values_[index(id, side)];
  }

  std::array<std::optional<SettingValue>, kOptionCount * 2> values_;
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

// The option's own rule, as the table states it (on `side` for a per-side option).
Status checkRule(const Option& option, std::string_view side, const Values& values) {
  const OptionRule& rule = option.rule;
  if (rule.empty() || !values.has(option.id, side)) return {};
  const SettingValue& value = values.at(option.id, side);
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
  return invalid(fmt::format("{}[{}] illegal, must be {}", fullKey(option, side),
                             settingText(value), mustText(rule, value)));
}

// Whether a choice option's text is the one of `value`, an enumerator of its enum (whose
// enumerators are, in order, the choices).
template <typename E>
bool chosen(const Values& values, OptionId id, E value, std::string_view side = {}) {
  return values.text(id, side) == option(id).rule.choices[static_cast<std::size_t>(value)];
}

bool onDefaultChain(const Values& values, std::string_view side) {
  return chosen(values, OptionId::CredentialSource, CredentialSource::DefaultChain, side);
}

// `prefix` is "SOURCE" or "TARGET". A side on the default chain takes no keys from anywhere else:
// keys given anyway are refused rather than ignored, so that nobody believes they are in use. No
// message repeats a key.
Status prepareCredentials(std::string_view side, std::string_view prefix, Values& values,
                          const Environment& environment) {
  if (Status chosen = checkRule(option(OptionId::CredentialSource), side, values); !chosen) {
    return chosen;
  }
  const std::string accessKeyVariable = fmt::format("{}_ACCESS_KEY_ID", prefix);
  const std::string secretVariable = fmt::format("{}_SECRET_ACCESS_KEY", prefix);
  if (!onDefaultChain(values, side)) {
    if (const std::string& profile = values.text(OptionId::Profile, side); !profile.empty()) {
      return invalid(
          fmt::format("{0}.profile[{1}] illegal, must be empty unless "
                      "{0}.credential_source is '{2}'",
                      side, profile, kDefaultChain));
    }
    for (const auto& [variable, id] : {std::pair{accessKeyVariable, OptionId::AccessKeyId},
                                       std::pair{secretVariable, OptionId::SecretAccessKey}}) {
      if (auto value = environment.get(variable); value && !value->empty()) {
        values.set(id, side, std::move(*value));
      }
    }
    return {};
  }
  for (OptionId id : {OptionId::AccessKeyId, OptionId::SecretAccessKey, OptionId::SessionToken}) {
    if (!values.text(id, side).empty()) {
      return invalid(fmt::format("{0} illegal, must be empty when {1}.credential_source is '{2}'",
                                 fullKey(option(id), side), side, kDefaultChain));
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
  if (chain && values.text(OptionId::Region, side).empty() && chainRegion) {
    auto region =
        chainRegion(values.text(OptionId::Region, side), values.text(OptionId::Profile, side));
    if (!region) {
      return invalid(fmt::format("look up {}.region for the default chain failed[{}]", side,
                                 region.error().message));
    }
    values.set(OptionId::Region, side, std::move(*region));
  }
  if (values.text(OptionId::EndpointUrl, side).empty() &&
      values.text(OptionId::Region, side).empty()) {
    return invalid(
        fmt::format("at least one of {0}.endpoint_url or {0}.region should be set", side));
  }
  if (!chain) {
    const std::string& accessKeyId = values.text(OptionId::AccessKeyId, side);
    if (accessKeyId.empty()) return invalid(fmt::format("{}.access_key_id can't be empty", side));
    const bool noSecret = values.text(OptionId::SecretAccessKey, side).empty();
    if (secretRequired && noSecret && accessKeyId.find(':') == std::string::npos) {
      return invalid(fmt::format(
          "{}.secret_access_key can't be empty when access_key_id is not in 'username:password' "
          "format",
          side));
    }
    if (noSecret) {
      values.set(OptionId::SecretAccessKey, side,
                 values.text(OptionId::PlaceholderSecretAccessKey));
    }
  }
  if (values.text(OptionId::Table, side).empty()) {
    return invalid(fmt::format("{}.table can't be empty", side));
  }
  for (const Option& sideOption : optionTable()) {
    if (!sideOption.perSide || sideOption.id == OptionId::CredentialSource) continue;
    if (Status ruled = checkRule(sideOption, side, values); !ruled) return ruled;
  }
  // Each thread keeps at least one connection of its own (a pool has at least one).
  const int64_t ioThreads = values.integer(OptionId::IoThreads, side);
  const int64_t maxConnections = values.integer(OptionId::MaxConnections, side);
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
  return checkOutputFileName(option(OptionId::DiffOutputJson).key,
                             values.text(OptionId::DiffOutputJson));
}

// The repair file is written next to the report, under a name of its own.
Status checkRepairOutput(Values& values, const Environment&) {
  const std::string& name = values.text(OptionId::RepairOutput);
  if (name.empty()) return {};
  if (Status plain = checkOutputFileName(option(OptionId::RepairOutput).key, name); !plain) {
    return plain;
  }
  if (name == values.text(OptionId::DiffOutputJson)) {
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
  if (!values.has(OptionId::WorkerIndex)) {
    for (const char* variable : kWorkerIndexVariables) {
      auto text = environment.get(variable);
      if (!text) continue;
      auto value = wholeNumber(*text);
      if (!value) {
        return invalid(fmt::format("{}[{}] illegal, must be a whole number (the worker_index)",
                                   variable, *text));
      }
      values.set(OptionId::WorkerIndex, *value);
      break;
    }
  }
  if (!values.has(OptionId::WorkerIndex)) values.set(OptionId::WorkerIndex, int64_t{0});
  const int64_t index = values.integer(OptionId::WorkerIndex);
  const int64_t count = values.integer(OptionId::WorkerCount);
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
  const int64_t count = values.integer(OptionId::WorkerCount);
  if (values.has(OptionId::TotalSegments)) {
    const int64_t total = values.integer(OptionId::TotalSegments);
    if (total < count || total > kMaxTotalSegments) {
      return invalid(
          fmt::format("total_segments[{}] illegal, must be between worker_count[{}] and {}", total,
                      count, kMaxTotalSegments));
    }
    return {};
  }
  const int64_t scanParallel = values.integer(OptionId::ScanParallel);
  if (scanParallel > kMaxTotalSegments / count) {
    return invalid(
        fmt::format("worker_count[{}] illegal with scan_parallel[{}], their product (the default "
                    "total_segments) must be at most {}",
                    count, scanParallel, kMaxTotalSegments));
  }
  values.set(OptionId::TotalSegments, scanParallel * count);
  return {};
}

Status checkAttributeNames(Values& values, const Environment&) {
  for (const std::string& name : values.texts(OptionId::IgnoreAttributes)) {
    if (name.empty()) return invalid("ignore_attributes[] illegal, names must not be empty");
  }
  return {};
}

// A finding waiting for its recheck belongs to no page that a checkpoint could count as done.
Status checkResumeWithoutRecheck(Values& values, const Environment&) {
  const int64_t delay = values.integer(OptionId::RecheckDelayMs);
  if (values.boolean(OptionId::Resume) && delay > 0) {
    return invalid(
        fmt::format("resume illegal with recheck_delay_ms[{}], set one of them only", delay));
  }
  return {};
}

// Scanning the peer reads all of it whatever the sample, so a sample would only leave findings out.
Status checkPeerReadWithoutSample(Values& values, const Environment&) {
  const int64_t sample = values.integer(OptionId::Sample);
  if (chosen(values, OptionId::PeerRead, PeerRead::Scan) && sample > 0) {
    return invalid(fmt::format(
        "sample[{}] illegal with peer_read['scan']: a scan of the peer reads every item anyway, "
        "set one of them only",
        sample));
  }
  return {};
}

// The checks of a top-level option beyond its own rule, made right after that rule: those that
// look at other settings or at the environment.
using ExtraCheck = Status (*)(Values&, const Environment&);
ExtraCheck extraCheck(OptionId id) {
  switch (id) {
    case OptionId::DiffOutputJson:
      return checkReportName;
    case OptionId::RepairOutput:
      return checkRepairOutput;
    case OptionId::WorkerIndex:
      return resolveWorkerIndex;
    case OptionId::TotalSegments:
      return resolveTotalSegments;
    case OptionId::IgnoreAttributes:
      return checkAttributeNames;
    case OptionId::Resume:
      return checkResumeWithoutRecheck;
    case OptionId::PeerRead:
      return checkPeerReadWithoutSample;
    default:
      return nullptr;
  }
}

Settings store(const Values& values, bool sliced) {
  Settings settings;
  for (const Option& option : optionTable()) {
    for (int side = 0; side < 2; ++side) {
      if (values.has(option.id, kSides[side])) {
        storeSetting(option, settings, side, values.at(option.id, kSides[side]));
      }
      if (!option.perSide) break;
    }
  }
  settings.sliced = sliced;
  return settings;
}

}  // namespace

LogLevel logLevelOf(const RawOptions& raw) {
  const Option& level = option(OptionId::LogLevel);
  Settings settings;
  storeSetting(level, settings, 0, *defaulted(level, raw.get(level.key)));
  return settings.logLevel;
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
    if (topLevel.perSide || topLevel.id == OptionId::CheckMode) continue;
    if (Status ruled = checkRule(topLevel, {}, values); !ruled) {
      return tl::unexpected(ruled.error());
    }
    if (ExtraCheck extra = extraCheck(topLevel.id)) {
      if (Status checked = extra(values, environment); !checked) {
        return tl::unexpected(checked.error());
      }
    }
  }
  if (Status mode = checkRule(option(OptionId::CheckMode), {}, values); !mode) {
    return tl::unexpected(mode.error());
  }
  const bool sliced = values.integer(OptionId::WorkerCount) > 1 ||
                      raw.contains(option(OptionId::TotalSegments).key);
  return store(values, sliced);
}

}  // namespace quorlet
