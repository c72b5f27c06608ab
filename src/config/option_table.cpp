#include "config/option_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/slice.h"

namespace quorlet {
namespace {

constexpr int64_t kMaxConnections = 10000;
constexpr int64_t kMaxTimeLimitMs = 2147483647;
constexpr int64_t kMaxItemCount = 1000000000000;

// Bindings: a member of Settings or of one side's EndpointSettings, read and written as a
// SettingValue of the member's own type.
template <typename T>
OptionBinding member(T Settings::*field) {
  return {
      [field](Settings& s, EndpointSettings&, const SettingValue& v) { s.*field = std::get<T>(v); },
      [field](const Settings& s, const EndpointSettings&) { return SettingValue(s.*field); }};
}

template <typename T>
OptionBinding sideMember(T EndpointSettings::*field) {
  return {
      [field](Settings&, EndpointSettings& e, const SettingValue& v) { e.*field = std::get<T>(v); },
      [field](const Settings&, const EndpointSettings& e) { return SettingValue(e.*field); }};
}

// An enum whose enumerators are, in order, the option's choices.
template <typename E>
OptionBinding choice(E Settings::*field, std::vector<std::string_view> names) {
  return {[field, names](Settings& s, EndpointSettings&, const SettingValue& v) {
            const auto at = std::find(names.begin(), names.end(), std::get<std::string>(v));
            s.*field = static_cast<E>(at - names.begin());
          },
          [field, names](const Settings& s, const EndpointSettings&) {
            return SettingValue(std::string(names[static_cast<std::size_t>(s.*field)]));
          }};
}

template <typename E>
OptionBinding sideChoice(E EndpointSettings::*field, std::vector<std::string_view> names) {
  return {[field, names](Settings&, EndpointSettings& e, const SettingValue& v) {
            const auto at = std::find(names.begin(), names.end(), std::get<std::string>(v));
            e.*field = static_cast<E>(at - names.begin());
          },
          [field, names](const Settings&, const EndpointSettings& e) {
            return SettingValue(std::string(names[static_cast<std::size_t>(e.*field)]));
          }};
}

const std::vector<std::string_view> kCheckModes = {"source", "target"};
const std::vector<std::string_view> kCredentialSources = {"config", "default_chain"};
const std::vector<std::string_view> kProgressOptions = {"auto", "always", "never"};
const std::vector<std::string_view> kPeerReads = {"lookup", "scan"};

Option text(std::string_view key, std::string def, Defaulting defaulting, OptionBinding binding) {
  Option o;
  o.key = key;
  o.kind = OptionKind::Text;
  o.defaultValue = SettingValue(std::move(def));
  o.defaulting = defaulting;
  o.binding = std::move(binding);
  return o;
}

Option integer(std::string_view key, std::optional<int64_t> def, Defaulting defaulting,
               OptionBinding binding) {
  Option o;
  o.key = key;
  o.kind = OptionKind::Integer;
  if (def) o.defaultValue = SettingValue(*def);
  o.defaulting = defaulting;
  o.binding = std::move(binding);
  return o;
}

Option number(std::string_view key, double def, OptionBinding binding) {
  Option o;
  o.key = key;
  o.kind = OptionKind::Number;
  o.defaultValue = SettingValue(def);
  o.binding = std::move(binding);
  return o;
}

Option boolean(std::string_view key, OptionBinding binding) {
  Option o;
  o.key = key;
  o.kind = OptionKind::Boolean;
  o.defaultValue = SettingValue(false);
  o.binding = std::move(binding);
  return o;
}

OptionRule between(int64_t min, int64_t max) {
  OptionRule rule;
  rule.min = min;
  rule.max = max;
  return rule;
}

OptionRule atLeast(int64_t min, std::string_view must) {
  OptionRule rule;
  rule.min = min;
  rule.must = must;
  return rule;
}

OptionRule atMost(OptionRule rule, int64_t max) {
  rule.max = max;
  return rule;
}

OptionRule atMost(int64_t max) {
  return atMost(OptionRule{}, max);
}

OptionRule oneOf(std::vector<std::string_view> choices, bool quoted) {
  OptionRule rule;
  rule.choices = std::move(choices);
  rule.quoted = quoted;
  return rule;
}

Option perSide(Option o) {
  o.perSide = true;
  return o;
}

Option ruled(Option o, OptionRule rule) {
  o.rule = std::move(rule);
  return o;
}

Option shown(Option o, MetaPlace place, int rank) {
  o.meta = place;
  o.metaRank = rank;
  return o;
}

Option checkpointed(Option o) {
  o.inCheckpoint = true;
  return o;
}

Option checkpointedWhenSet(Option o) {
  o.inCheckpoint = true;
  o.checkpointedWhenSet = true;
  return o;
}

std::vector<Option> makeTable() {
  using D = Defaulting;
  using S = Settings;
  using E = EndpointSettings;
  std::vector<Option> t;
  t.push_back(text("log_level", "info", D::NonEmptyOrDefault, member(&S::logLevel)));

  // [source] and [target].
  t.push_back(perSide(text("access_key_id", "", D::AsWritten, sideMember(&E::accessKeyId))));
  t.push_back(
      perSide(text("secret_access_key", "", D::AsWritten, sideMember(&E::secretAccessKey))));
  t.push_back(perSide(text("session_token", "", D::AsWritten, sideMember(&E::sessionToken))));
  t.push_back(perSide(text("region", "", D::AsWritten, sideMember(&E::region))));
  t.push_back(perSide(text("endpoint_url", "", D::AsWritten, sideMember(&E::endpointUrl))));
  t.push_back(perSide(boolean("insecure_skip_verify", sideMember(&E::insecureSkipVerify))));
  // A connection is opened only for a request in flight, of which there are at most
  // check_parallel and scan_parallel (at their bounds) and a few rechecks: more are never used.
  t.push_back(perSide(
      ruled(integer("max_connections", 25, D::PositiveOrDefault, sideMember(&E::maxConnections)),
            atMost(kMaxConnections))));
  // The longest time limit the transport keeps (libcurl holds some of them in an int).
  t.push_back(perSide(ruled(
      integer("request_timeout_ms", 30000, D::PositiveOrDefault, sideMember(&E::requestTimeoutMs)),
      atMost(kMaxTimeLimitMs))));
  t.push_back(perSide(ruled(
      integer("connect_timeout_ms", 10000, D::PositiveOrDefault, sideMember(&E::connectTimeoutMs)),
      atMost(kMaxTimeLimitMs))));
  // Past a few, loops only add threads; the bound keeps a typo from starting thousands.
  t.push_back(perSide(
      ruled(integer("io_threads", 1, D::AsWritten, sideMember(&E::ioThreads)), between(1, 64))));
  t.push_back(checkpointed(shown(perSide(text("table", "", D::AsWritten, sideMember(&E::table))),
                                 MetaPlace::Settings, 7)));
  t.push_back(perSide(ruled(text("credential_source", "config", D::NonEmptyOrDefault,
                                 sideChoice(&E::credentialSource, kCredentialSources)),
                            oneOf(kCredentialSources, true))));
  t.push_back(perSide(text("profile", "", D::AsWritten, sideMember(&E::profile))));
  // Read capacity units per second for every read of the side together; 0: no such limit.
  t.push_back(shown(perSide(ruled(number("max_read_units", 0, sideMember(&E::maxReadUnits)),
                                  atLeast(0, "a number of at least 0"))),
                    MetaPlace::Optional, 8));

  // Requests per second: far beyond what one process sends, and small enough that the lookup
  // rate (check_parallel times this) stays far from overflowing.
  t.push_back(shown(ruled(integer("qps_full", 10000, D::PositiveOrDefault, member(&S::qpsFull)),
                          atMost(1000000000)),
                    MetaPlace::Settings, 5));
  // Scan's Limit: a page stops at 1 MB anyway, which holds fewer than a million items even of
  // the smallest.
  t.push_back(shown(
      ruled(integer("qps_full_batch_num", 128, D::PositiveOrDefault, member(&S::qpsFullBatchNum)),
            atMost(1000000)),
      MetaPlace::Settings, 6));
  // A number of items: more than one process checks in weeks at any rate it can make.
  t.push_back(checkpointed(shown(
      ruled(integer("sample", 0, D::NegativeIsZero, member(&S::sample)), atMost(kMaxItemCount)),
      MetaPlace::Settings, 2)));
  // Every segment is a scanning thread and a decoding thread of its own: at this bound the
  // process keeps about a thousand threads, within the usual limits on a container's processes
  // (podman's default is 2048). More segments are a sliced check's (total_segments).
  t.push_back(checkpointed(
      shown(ruled(integer("scan_parallel", 1, D::PositiveOrDefault, member(&S::scanParallel)),
                  atMost(500)),
            MetaPlace::Settings, 3)));
  // Lookups in flight hold no thread, only a slot and their items, which the item budget bounds
  // (run/plan_builder.cpp); beyond this many they would only wait for a connection.
  t.push_back(
      shown(ruled(integer("check_parallel", 8, D::PositiveOrDefault, member(&S::checkParallel)),
                  atMost(10000)),
            MetaPlace::Settings, 4));
  t.push_back(
      text("diff_output_file", "quorlet-diff", D::NonEmptyOrDefault, member(&S::diffOutputFile)));
  t.push_back(checkpointed(
      text("diff_output_json", "report.json", D::NonEmptyOrDefault, member(&S::diffOutputJson))));
  t.push_back(checkpointed(shown(
      ruled(text("check_mode", "source", D::NonEmptyOrDefault, choice(&S::checkMode, kCheckModes)),
            oneOf(kCheckModes, true)),
      MetaPlace::Settings, 1)));
  t.push_back(text("placeholder_secret_access_key", "pxoap_wjuhybs_ferjzwrg", D::NonEmptyOrDefault,
                   member(&S::placeholderSecretAccessKey)));
  t.push_back(boolean("check_table_settings", member(&S::checkTableSettings)));
  t.push_back(
      ruled(integer("max_retries", 3, D::AsWritten, member(&S::maxRetries)), between(0, 10)));
  t.push_back(boolean("adaptive_rate", member(&S::adaptiveRate)));
  // The most keys the service takes in one BatchGetItem.
  t.push_back(
      shown(ruled(integer("lookup_batch_size", 1, D::AsWritten, member(&S::lookupBatchSize)),
                  between(1, 100)),
            MetaPlace::Optional, 5));
  t.push_back(checkpointed(
      shown(boolean("index_parallel", member(&S::indexParallel)), MetaPlace::Optional, 6)));
  t.push_back(ruled(text("progress", "auto", D::AsWritten, choice(&S::progress, kProgressOptions)),
                    oneOf(kProgressOptions, false)));
  t.push_back(checkpointed(text("repair_output", "", D::AsWritten, member(&S::repairOutput))));
  t.push_back(
      checkpointed(shown(ruled(integer("worker_count", 1, D::AsWritten, member(&S::workerCount)),
                               between(1, kMaxTotalSegments)),
                         MetaPlace::Slice, 1)));
  t.push_back(checkpointed(
      shown(integer("worker_index", std::nullopt, D::AsWritten, member(&S::workerIndex)),
            MetaPlace::Slice, 2)));
  t.push_back(checkpointed(
      shown(integer("total_segments", std::nullopt, D::AsWritten, member(&S::totalSegments)),
            MetaPlace::Slice, 3)));
  // A count of failed lookups, of items at most.
  t.push_back(ruled(integer("max_errors", 0, D::AsWritten, member(&S::maxErrors)),
                    atMost(atLeast(0, "0 (no limit) or more"), kMaxItemCount)));
  t.push_back(boolean("fail_on_issues", member(&S::failOnIssues)));
  t.push_back(checkpointed(
      shown(boolean("reverse_check", member(&S::reverseCheck)), MetaPlace::Optional, 1)));
  {
    Option o;
    o.key = "ignore_attributes";
    o.kind = OptionKind::TextList;
    o.defaultValue = SettingValue(std::vector<std::string>{});
    o.binding = member(&S::ignoreAttributes);
    t.push_back(checkpointed(shown(std::move(o), MetaPlace::Optional, 2)));
  }
  t.push_back(checkpointed(
      shown(boolean("consistent_read", member(&S::consistentRead)), MetaPlace::Optional, 3)));
  // An hour: findings are held (in memory, bounded) for this long, and a replication lag longer
  // than that is a difference worth reporting.
  t.push_back(shown(ruled(integer("recheck_delay_ms", 0, D::AsWritten, member(&S::recheckDelayMs)),
                          between(0, 3600000)),
                    MetaPlace::Optional, 4));
  t.push_back(boolean("resume", member(&S::resume)));
  t.push_back(checkpointedWhenSet(
      shown(boolean("report_read_units", member(&S::reportReadUnits)), MetaPlace::Optional, 7)));
  t.push_back(checkpointedWhenSet(
      shown(ruled(text("peer_read", "lookup", D::AsWritten, choice(&S::peerRead, kPeerReads)),
                  oneOf(kPeerReads, true)),
            MetaPlace::Optional, 9)));
  return t;
}

}  // namespace

const std::vector<Option>& optionTable() {
  static const std::vector<Option> table = makeTable();
  return table;
}

const Option* findOption(std::string_view key, std::string* side) {
  std::string_view name = key;
  std::string_view sideName;
  for (std::string_view candidate : kSides) {
    if (key.size() > candidate.size() && key.starts_with(candidate) &&
        key[candidate.size()] == '.') {
      sideName = candidate;
      name = key.substr(candidate.size() + 1);
    }
  }
  for (const Option& option : optionTable()) {
    if (option.key == name && option.perSide == !sideName.empty()) {
      if (side) *side = sideName;
      return &option;
    }
  }
  return nullptr;
}

std::string fullKey(const Option& option, std::string_view side) {
  if (!option.perSide) return std::string(option.key);
  return fmt::format("{}.{}", side, option.key);
}

std::optional<SettingValue> defaulted(const Option& option,
                                      const std::optional<SettingValue>& given) {
  if (!given) return option.defaultValue;
  switch (option.defaulting) {
    case Defaulting::AsWritten:
      return given;
    case Defaulting::PositiveOrDefault:
      return std::get<int64_t>(*given) > 0 ? given : option.defaultValue;
    case Defaulting::NonEmptyOrDefault:
      return std::get<std::string>(*given).empty() ? option.defaultValue : given;
    case Defaulting::NegativeIsZero:
      return SettingValue(std::max<int64_t>(std::get<int64_t>(*given), 0));
  }
  return given;
}

std::string settingText(const SettingValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const int64_t* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const double* d = std::get_if<double>(&value)) return fmt::format("{}", *d);
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  std::string joined;
  for (const auto& name : std::get<std::vector<std::string>>(value)) {
    if (!joined.empty()) joined += ",";
    joined += name;
  }
  return joined;
}

std::vector<NamedSetting> reportSettings(const Settings& settings, MetaPlace place) {
  struct Shown {
    int rank;
    int side;
    NamedSetting setting;
  };
  std::vector<Shown> shownSettings;
  if (place == MetaPlace::Slice && !settings.sliced) return {};
  for (const Option& option : optionTable()) {
    if (option.meta != place) continue;
    for (int side = 0; side < (option.perSide ? 2 : 1); ++side) {
      const EndpointSettings& endpoint = side == 0 ? settings.source : settings.target;
      SettingValue value = option.binding.read(settings, endpoint);
      if (place == MetaPlace::Optional && option.defaultValue && value == *option.defaultValue) {
        continue;
      }
      std::string name =
          option.perSide ? fmt::format("{}_{}", kSides[side], option.key) : std::string(option.key);
      shownSettings.push_back({option.metaRank, side, {std::move(name), std::move(value)}});
    }
  }
  std::stable_sort(shownSettings.begin(), shownSettings.end(), [](const Shown& a, const Shown& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.side < b.side;
  });
  std::vector<NamedSetting> out;
  for (auto& s : shownSettings) out.push_back(std::move(s.setting));
  return out;
}

namespace {

// Either side's max_read_units counts read units as report_read_units does: a resume that turned
// counting on or off would leave the summaries counting part of a pass. Recorded only when the
// limits alone count, so that checkpoints taken before this entry resume as they did.
void recordReadUnitCounting(const Settings& settings, std::map<std::string, std::string>& out) {
  if (settings.reportReadUnits) return;
  if (settings.source.maxReadUnits > 0 || settings.target.maxReadUnits > 0) {
    out.emplace("read_units", "counted");
  }
}

}  // namespace

std::map<std::string, std::string> checkpointSettings(const Settings& settings) {
  std::map<std::string, std::string> out;
  recordReadUnitCounting(settings, out);
  for (const Option& option : optionTable()) {
    if (!option.inCheckpoint) continue;
    for (int side = 0; side < (option.perSide ? 2 : 1); ++side) {
      const EndpointSettings& endpoint = side == 0 ? settings.source : settings.target;
      std::string name =
          option.perSide ? fmt::format("{}_{}", kSides[side], option.key) : std::string(option.key);
      const SettingValue value = option.binding.read(settings, endpoint);
      if (option.checkpointedWhenSet && option.defaultValue && value == *option.defaultValue) {
        continue;
      }
      out.emplace(std::move(name), settingText(value));
    }
  }
  return out;
}

}  // namespace quorlet
