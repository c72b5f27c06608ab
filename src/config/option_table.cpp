#include "config/option_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <type_traits>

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
  OptionBinding b;
  b.store = [field](Settings& s, const SettingValue& v) { s.*field = std::get<T>(v); };
  b.read = [field](const Settings& s) { return SettingValue(s.*field); };
  return b;
}

template <typename T>
OptionBinding sideMember(T EndpointSettings::*field) {
  OptionBinding b;
  b.storeSide = [field](EndpointSettings& e, const SettingValue& v) { e.*field = std::get<T>(v); };
  b.readSide = [field](const EndpointSettings& e) { return SettingValue(e.*field); };
  return b;
}

// The enumerator of `text` in an enum whose enumerators are, in order, `names`; `other` for a
// text that is none of them (validation has refused those of a choice with a rule).
template <typename E>
E enumerator(const std::vector<std::string_view>& names, const std::string& text, E other,
             bool ignoringCase) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    const bool same =
        name.size() == text.size() &&
        std::equal(name.begin(), name.end(), text.begin(), [ignoringCase](char a, char b) {
          if (!ignoringCase) return a == b;
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        });
    if (same) return static_cast<E>(i);
  }
  return other;
}

template <typename E>
OptionBinding choice(E Settings::*field, std::vector<std::string_view> names, E other = E{},
                     bool ignoringCase = false) {
  OptionBinding b;
  b.store = [field, names, other, ignoringCase](Settings& s, const SettingValue& v) {
    s.*field = enumerator(names, std::get<std::string>(v), other, ignoringCase);
  };
  b.read = [field, names](const Settings& s) {
    return SettingValue(std::string(names[static_cast<std::size_t>(s.*field)]));
  };
  return b;
}

template <typename E>
OptionBinding sideChoice(E EndpointSettings::*field, std::vector<std::string_view> names) {
  OptionBinding b;
  b.storeSide = [field, names](EndpointSettings& e, const SettingValue& v) {
    e.*field = enumerator(names, std::get<std::string>(v), E{}, false);
  };
  b.readSide = [field, names](const EndpointSettings& e) {
    return SettingValue(std::string(names[static_cast<std::size_t>(e.*field)]));
  };
  return b;
}

const std::vector<std::string_view> kLogLevels = {"debug", "info", "warning", "error"};
const std::vector<std::string_view> kCheckModes = {"source", "target"};
const std::vector<std::string_view> kCredentialSources = {"config", "default_chain"};
const std::vector<std::string_view> kProgressOptions = {"auto", "always", "never"};
const std::vector<std::string_view> kPeerReads = {"lookup", "scan"};

Option text(std::string_view key, std::string def, OptionBinding binding) {
  Option o;
  o.key = key;
  o.kind = OptionKind::Text;
  o.defaultValue = SettingValue(std::move(def));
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

Option texts(std::string_view key, OptionBinding binding) {
  Option o;
  o.key = key;
  o.kind = OptionKind::TextList;
  o.defaultValue = SettingValue(std::vector<std::string>{});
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

// The table under construction: each entry in the slot of its OptionId.
class TableBuilder {
 public:
  TableBuilder() : table_(kOptionCount) {}

  void add(OptionId id, std::string_view help, Option o) {
    o.id = id;
    o.help = help;
    table_[static_cast<std::size_t>(id)] = std::move(o);
  }

  std::vector<Option> take() { return std::move(table_); }

 private:
  std::vector<Option> table_;
};

std::vector<Option> makeTable() {
  using D = Defaulting;
  using S = Settings;
  using E = EndpointSettings;
  using Id = OptionId;
  TableBuilder t;
  t.add(Id::LogLevel, "console threshold: debug, info, warning or error, in any letter case",
        text("log_level", "info",
             choice(&S::logLevel, kLogLevels, LogLevel::Debug, /*ignoringCase=*/true)));

  // [source] and [target].
  t.add(Id::AccessKeyId, "access key id of the configured credentials",
        perSide(text("access_key_id", "", sideMember(&E::accessKeyId))));
  t.add(Id::SecretAccessKey, "secret access key of the configured credentials",
        perSide(text("secret_access_key", "", sideMember(&E::secretAccessKey))));
  t.add(Id::SessionToken, "session token of the configured credentials",
        perSide(text("session_token", "", sideMember(&E::sessionToken))));
  t.add(Id::Region, "region the requests are signed for",
        perSide(text("region", "", sideMember(&E::region))));
  t.add(Id::EndpointUrl, "service address; the region's endpoint when empty",
        perSide(text("endpoint_url", "", sideMember(&E::endpointUrl))));
  t.add(Id::InsecureSkipVerify, "do not verify the endpoint's TLS certificate",
        perSide(boolean("insecure_skip_verify", sideMember(&E::insecureSkipVerify))));
  // A connection is opened only for a request in flight, of which there are at most
  // check_parallel and scan_parallel (at their bounds) and a few rechecks: more are never used.
  t.add(Id::MaxConnections, "requests in flight at once",
        perSide(ruled(
            integer("max_connections", 25, D::PositiveOrDefault, sideMember(&E::maxConnections)),
            atMost(kMaxConnections))));
  // The longest time limit the transport keeps (libcurl holds some of them in an int).
  t.add(Id::RequestTimeoutMs, "time limit of one whole HTTP request, in milliseconds",
        perSide(ruled(integer("request_timeout_ms", 30000, D::PositiveOrDefault,
                              sideMember(&E::requestTimeoutMs)),
                      atMost(kMaxTimeLimitMs))));
  t.add(Id::ConnectTimeoutMs, "time limit of opening one connection, in milliseconds",
        perSide(ruled(integer("connect_timeout_ms", 10000, D::PositiveOrDefault,
                              sideMember(&E::connectTimeoutMs)),
                      atMost(kMaxTimeLimitMs))));
  // Past a few, loops only add threads; the bound keeps a typo from starting thousands.
  t.add(Id::IoThreads, "event loops that drive this side's requests",
        perSide(ruled(integer("io_threads", 1, D::AsWritten, sideMember(&E::ioThreads)),
                      between(1, 64))));
  t.add(Id::Table, "table name at the endpoint",
        checkpointed(
            shown(perSide(text("table", "", sideMember(&E::table))), MetaPlace::Settings, 7)));
  t.add(Id::CredentialSource, "where requests get their credentials: config or default_chain",
        perSide(ruled(text("credential_source", "config",
                           sideChoice(&E::credentialSource, kCredentialSources)),
                      oneOf(kCredentialSources, true))));
  t.add(Id::Profile, "profile of the shared AWS files, on the default chain",
        perSide(text("profile", "", sideMember(&E::profile))));
  // Read capacity units per second for every read of the side together; 0: no such limit.
  t.add(Id::MaxReadUnits, "read capacity units per second of all this side's reads; 0: no limit",
        shown(perSide(ruled(number("max_read_units", 0, sideMember(&E::maxReadUnits)),
                            atLeast(0, "a number of at least 0"))),
              MetaPlace::Optional, 8));

  // Requests per second: far beyond what one process sends, and small enough that the lookup
  // rate (check_parallel times this) stays far from overflowing.
  t.add(Id::QpsFull, "requests per second, shared by the scan segments",
        shown(ruled(integer("qps_full", 10000, D::PositiveOrDefault, member(&S::qpsFull)),
                    atMost(1000000000)),
              MetaPlace::Settings, 5));
  // Scan's Limit: a page stops at 1 MB anyway, which holds fewer than a million items even of
  // the smallest.
  t.add(Id::QpsFullBatchNum, "item limit of each Scan request",
        shown(ruled(integer("qps_full_batch_num", 128, D::PositiveOrDefault,
                            member(&S::qpsFullBatchNum)),
                    atMost(1000000)),
              MetaPlace::Settings, 6));
  // A number of items: more than one process checks in weeks at any rate it can make.
  t.add(Id::Sample, "items to check; 0 checks every item",
        checkpointed(shown(ruled(integer("sample", 0, D::NegativeIsZero, member(&S::sample)),
                                 atMost(kMaxItemCount)),
                           MetaPlace::Settings, 2)));
  // Every segment is a scanning thread and a decoding thread of its own: at this bound the
  // process keeps about a thousand threads, within the usual limits on a container's processes
  // (podman's default is 2048). More segments are a sliced check's (total_segments).
  t.add(Id::ScanParallel, "scan segments of the base table",
        checkpointed(
            shown(ruled(integer("scan_parallel", 1, D::PositiveOrDefault, member(&S::scanParallel)),
                        atMost(500)),
                  MetaPlace::Settings, 3)));
  // Lookups in flight hold no thread, only a slot and their items, which the item budget bounds
  // (planner/plan_builder.cpp); beyond this many they would only wait for a connection.
  t.add(Id::CheckParallel, "lookups in progress at once",
        shown(ruled(integer("check_parallel", 8, D::PositiveOrDefault, member(&S::checkParallel)),
                    atMost(10000)),
              MetaPlace::Settings, 4));
  t.add(Id::DiffOutputFile, "output directory",
        text("diff_output_file", "quorlet-diff", member(&S::diffOutputFile)));
  t.add(Id::DiffOutputJson, "report file name inside the output directory",
        checkpointed(text("diff_output_json", "report.json", member(&S::diffOutputJson))));
  t.add(Id::CheckMode, "which table is scanned: source or target",
        checkpointed(shown(ruled(text("check_mode", "source", choice(&S::checkMode, kCheckModes)),
                                 oneOf(kCheckModes, true)),
                           MetaPlace::Settings, 1)));
  t.add(Id::PlaceholderSecretAccessKey, "stands in for an empty secret access key",
        text("placeholder_secret_access_key", "pxoap_wjuhybs_ferjzwrg",
             member(&S::placeholderSecretAccessKey)));
  t.add(Id::CheckTableSettings, "also compare the two tables' settings",
        boolean("check_table_settings", member(&S::checkTableSettings)));
  t.add(Id::MaxRetries, "retries of each DynamoDB call",
        ruled(integer("max_retries", 3, D::AsWritten, member(&S::maxRetries)), between(0, 10)));
  t.add(Id::AdaptiveRate, "throttling lowers each endpoint's request rate",
        boolean("adaptive_rate", member(&S::adaptiveRate)));
  // The most keys the service takes in one BatchGetItem.
  t.add(Id::LookupBatchSize, "keys per lookup: 1 is GetItem, 2 to 100 BatchGetItem",
        shown(ruled(integer("lookup_batch_size", 1, D::AsWritten, member(&S::lookupBatchSize)),
                    between(1, 100)),
              MetaPlace::Optional, 5));
  t.add(Id::IndexParallel, "check each index as wide as the table",
        checkpointed(
            shown(boolean("index_parallel", member(&S::indexParallel)), MetaPlace::Optional, 6)));
  t.add(Id::Progress, "the live progress line: auto, always or never",
        ruled(text("progress", "auto", choice(&S::progress, kProgressOptions)),
              oneOf(kProgressOptions, false)));
  t.add(Id::RepairOutput, "file of DynamoDB writes that mend the findings; empty: none",
        checkpointed(text("repair_output", "", member(&S::repairOutput))));
  t.add(Id::WorkerCount, "workers a sliced check is split among",
        checkpointed(shown(ruled(integer("worker_count", 1, D::AsWritten, member(&S::workerCount)),
                                 between(1, kMaxTotalSegments)),
                           MetaPlace::Slice, 1)));
  t.add(Id::WorkerIndex, "this worker's slice",
        checkpointed(
            shown(integer("worker_index", std::nullopt, D::AsWritten, member(&S::workerIndex)),
                  MetaPlace::Slice, 2)));
  t.add(Id::TotalSegments, "scan segments of the whole check",
        checkpointed(
            shown(integer("total_segments", std::nullopt, D::AsWritten, member(&S::totalSegments)),
                  MetaPlace::Slice, 3)));
  // A count of failed lookups, of items at most.
  t.add(Id::MaxErrors, "failed lookups after which the run stops; 0: no limit",
        ruled(integer("max_errors", 0, D::AsWritten, member(&S::maxErrors)),
              atMost(atLeast(0, "0 (no limit) or more"), kMaxItemCount)));
  t.add(Id::FailOnIssues, "end with status 3 when the check found anything",
        boolean("fail_on_issues", member(&S::failOnIssues)));
  t.add(Id::ReverseCheck, "also scan the peer and look each key up in the base",
        checkpointed(
            shown(boolean("reverse_check", member(&S::reverseCheck)), MetaPlace::Optional, 1)));
  t.add(Id::IgnoreAttributes, "top-level attribute names left out of the comparison",
        checkpointed(shown(texts("ignore_attributes", member(&S::ignoreAttributes)),
                           MetaPlace::Optional, 2)));
  t.add(Id::ConsistentRead, "read strongly consistently",
        checkpointed(
            shown(boolean("consistent_read", member(&S::consistentRead)), MetaPlace::Optional, 3)));
  // An hour: findings are held (in memory, bounded) for this long, and a replication lag longer
  // than that is a difference worth reporting.
  t.add(Id::RecheckDelayMs, "read each finding again this many milliseconds later",
        shown(ruled(integer("recheck_delay_ms", 0, D::AsWritten, member(&S::recheckDelayMs)),
                    between(0, 3600000)),
              MetaPlace::Optional, 4));
  t.add(Id::Resume, "keep a checkpoint and continue from it after an interruption",
        boolean("resume", member(&S::resume)));
  t.add(Id::ReportReadUnits, "count the read capacity every read consumed",
        checkpointedWhenSet(shown(boolean("report_read_units", member(&S::reportReadUnits)),
                                  MetaPlace::Optional, 7)));
  t.add(
      Id::PeerRead, "how the peer's items are read: lookup or scan",
      checkpointedWhenSet(shown(ruled(text("peer_read", "lookup", choice(&S::peerRead, kPeerReads)),
                                      oneOf(kPeerReads, true)),
                                MetaPlace::Optional, 9)));
  return t.take();
}

// The members' starting values, each the default its option gives.
template <typename Target>
void applyDefaults(Target& target, bool perSide) {
  for (const Option& o : optionTable()) {
    if (o.perSide != perSide || !o.defaultValue) continue;
    if constexpr (std::is_same_v<Target, Settings>) {
      o.binding.store(target, *o.defaultValue);
    } else {
      o.binding.storeSide(target, *o.defaultValue);
    }
  }
}

}  // namespace

const std::vector<Option>& optionTable() {
  static const std::vector<Option> table = makeTable();
  return table;
}

const Option& option(OptionId id) {
  return optionTable()[static_cast<std::size_t>(id)];
}

EndpointSettings::EndpointSettings() {
  applyDefaults(*this, true);
}

Settings::Settings() {
  applyDefaults(*this, false);
}

SettingValue readSetting(const Option& option, const Settings& settings, int side) {
  if (!option.perSide) return option.binding.read(settings);
  return option.binding.readSide(side == 0 ? settings.source : settings.target);
}

void storeSetting(const Option& option, Settings& settings, int side, const SettingValue& value) {
  if (!option.perSide) return option.binding.store(settings, value);
  option.binding.storeSide(side == 0 ? settings.source : settings.target, value);
}

std::string fullKey(const Option& option, std::string_view side) {
  if (!option.perSide) return std::string(option.key);
  return fmt::format("{}.{}", side, option.key);
}

std::optional<SettingValue> defaulted(const Option& option,
                                      const std::optional<SettingValue>& given) {
  if (!given) return option.defaultValue;
  // The one rule of every text: empty is left out.
  if (const std::string* text = std::get_if<std::string>(&*given)) {
    return text->empty() && option.defaultValue ? option.defaultValue : given;
  }
  if (option.kind != OptionKind::Integer) return given;
  switch (option.defaulting) {
    case Defaulting::AsWritten:
      return given;
    case Defaulting::PositiveOrDefault:
      return std::get<int64_t>(*given) > 0 ? given : option.defaultValue;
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
      SettingValue value = readSetting(option, settings, side);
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

std::map<std::string, std::string> checkpointSettings(const Settings& settings) {
  std::map<std::string, std::string> out;
  for (const Option& option : optionTable()) {
    if (!option.inCheckpoint) continue;
    for (int side = 0; side < (option.perSide ? 2 : 1); ++side) {
      std::string name =
          option.perSide ? fmt::format("{}_{}", kSides[side], option.key) : std::string(option.key);
      const SettingValue value = readSetting(option, settings, side);
      if (option.checkpointedWhenSet && option.defaultValue && value == *option.defaultValue) {
        continue;
      }
      out.emplace(std::move(name), settingText(value));
    }
  }
  return out;
}

}  // namespace quorlet
