#include "check/table_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "dynamo/key_schema.h"
#include "value/compare.h"

namespace quorlet {
namespace {

// What the service means when it leaves a member out of its answer.
constexpr std::string_view kDefaultBillingMode = "PROVISIONED";  // no BillingModeSummary
constexpr std::string_view kDefaultSseType = "DEFAULT";          // AWS-owned key
constexpr std::string_view kDefaultTableClass = "STANDARD";      // no TableClassSummary
constexpr std::string_view kDisabled = "DISABLED";               // TTL and PITR

Value text(std::string_view value) {
  return Value{std::string(value)};
}

Value textOrNull(const std::optional<std::string>& value) {
  return value ? text(*value) : Value{};
}

ValueMap keySchemaValue(const std::vector<KeySchemaElement>& keySchema) {
  const KeySchema keys = readKeySchema(keySchema).keys;
  ValueMap out;
  out.emplace("partition_key", text(keys.partitionKey));
  if (!keys.sortKey.empty()) out.emplace("sort_key", text(keys.sortKey));
  return out;
}

ValueMap gsiValue(const GlobalSecondaryIndexDescription& index) {
  // The service keeps the attributes in the order they were given at creation, which says
  // nothing about the index.
  std::vector<std::string> names = index.nonKeyAttributes;
  std::sort(names.begin(), names.end());
  ValueList nonKey;
  for (auto& name : names) nonKey.push_back(Value{std::move(name)});
  ValueMap out;
  out.emplace("key_schema", Value{keySchemaValue(index.keySchema)});
  out.emplace("projection", textOrNull(index.projectionType));
  out.emplace("non_key_attributes", Value{std::move(nonKey)});
  return out;
}

// The encryption in use: a KMS key (or the older AES256) while one is set up, otherwise the
// AWS-owned key, which the service shows by leaving SSEDescription out.
Value sseTypeValue(const TableSettingsDescription& d) {
  const bool keySetUp = d.sseStatus != "DISABLED" && d.sseStatus != "DISABLING";
  return text(d.sseType && keySetUp ? *d.sseType : kDefaultSseType);
}

void addDifference(std::vector<SettingDifference>& out, std::string setting, const Value& source,
                   const Value& target) {
  if (!deepEqual(source, target)) out.push_back({std::move(setting), source, target});
}

// One settings call on both sides, as far as it got.
template <typename T>
struct CallOutcome {
  std::optional<T> source;  // none when not read
  std::optional<T> target;
};

class SettingsReader {
 public:
  SettingsReader(const SettingsSide& source, const SettingsSide& target, ReportWriter& report,
                 CheckEvents& events)
      : source_(source), target_(target), report_(report), events_(events) {}

  // Calls `call` on both sides. Each failure is told and recorded; endpoints that do not offer
  // the call are told together.
  template <typename T, typename Call>
  CallOutcome<T> both(std::string_view operation, std::string_view setting, Call call) {
    CallOutcome<T> outcome;
    std::vector<std::string_view> without;
    const auto one = [&](const SettingsSide& side, std::string_view role, std::optional<T>& out) {
      Result<std::optional<T>> answer = call(side.client, side.table);
      if (!answer) {
        failed(setting, fmt::format("{} failed for {} table[{}]: {}", operation, role, side.table,
                                    answer.error().message));
      } else if (!*answer) {
        without.push_back(role);
      } else {
        out = std::move(**answer);
      }
    };
    one(source_, "source", outcome.source);
    one(target_, "target", outcome.target);
    if (!without.empty()) {
      events_.tell(
          events::SettingNotSupported{std::string(setting), std::string(operation),
                                      std::vector<std::string>(without.begin(), without.end())});
    }
    return outcome;
  }

  // A settings call that failed: the setting it serves is not compared.
  void failed(std::string_view setting, const std::string& error) {
    events_.tell(events::SettingNotCompared{std::string(setting), error});
    write(std::string(setting), std::nullopt, std::nullopt, error);
  }

  void write(std::string setting, std::optional<Value> source, std::optional<Value> target,
             std::string error = {}) {
    DiffRecord record;
    record.type = RecordType::TableSettingsDiff;
    record.table = source_.table;
    record.peer = target_.table;
    record.setting = std::move(setting);
    record.source = std::move(source);
    record.target = std::move(target);
    record.error = std::move(error);
    report_.write(std::move(record));
    ++written_;
  }

  int64_t written() const { return written_; }

 private:
  const SettingsSide& source_;
  const SettingsSide& target_;
  ReportWriter& report_;
  CheckEvents& events_;
  int64_t written_ = 0;
};

// The settings of DescribeTable's answer, or none (after a WARNING and a record) when its
// settings members could not be read.
TableSettings readDescribed(SettingsReader& reader, const SettingsSide& side,
                            std::string_view role) {
  const TableSettingsDescription& description = side.description.settings;
  if (description.problem.empty()) return describedSettings(description);
  reader.failed("table", fmt::format("DescribeTable failed for {} table[{}]: {}", role, side.table,
                                     description.problem));
  TableSettings unread;
  unread.describedRead = false;
  return unread;
}

}  // namespace

TableSettings describedSettings(const TableSettingsDescription& d) {
  TableSettings settings;
  for (const auto& index : d.globalSecondaryIndexes)
    settings.gsis[index.indexName] = gsiValue(index);
  const bool streamEnabled = d.streamEnabled.value_or(false);
  settings.values["stream.enabled"] = Value{streamEnabled};
  // A disabled stream has no view type, whatever an answer might still carry.
  settings.values["stream.view_type"] = streamEnabled ? textOrNull(d.streamViewType) : Value{};
  settings.values["sse.type"] = sseTypeValue(d);
  settings.values["billing_mode"] = text(d.billingMode.value_or(std::string(kDefaultBillingMode)));
  settings.values["table_class"] = text(d.tableClass.value_or(std::string(kDefaultTableClass)));
  settings.values["deletion_protection"] = Value{d.deletionProtectionEnabled.value_or(false)};
  return settings;
}

void addTimeToLive(TableSettings& settings, const TimeToLiveDescription& d) {
  settings.values["ttl.status"] = text(d.status.value_or(std::string(kDisabled)));
  settings.values["ttl.attribute"] = textOrNull(d.attributeName);
}

void addContinuousBackups(TableSettings& settings, const ContinuousBackupsDescription& d) {
  settings.values["pitr"] = text(d.pointInTimeRecoveryStatus.value_or(std::string(kDisabled)));
}

std::vector<SettingDifference> compareSettings(const TableSettings& source,
                                               const TableSettings& target) {
  std::vector<SettingDifference> out;
  if (source.describedRead && target.describedRead) {
    for (const auto& [name, index] : source.gsis) {
      auto peer = target.gsis.find(name);
      if (peer == target.gsis.end()) {
        out.push_back({"gsi." + name, Value{index}, Value{}});
        continue;
      }
      for (const auto& [member, value] : index) {
        addDifference(out, fmt::format("gsi.{}.{}", name, member), value, peer->second.at(member));
      }
    }
    for (const auto& [name, index] : target.gsis) {
      if (!source.gsis.contains(name)) out.push_back({"gsi." + name, Value{}, Value{index}});
    }
  }
  for (const auto& [setting, value] : source.values) {
    auto peer = target.values.find(setting);
    if (peer != target.values.end()) addDifference(out, setting, value, peer->second);
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.setting < b.setting; });
  return out;
}

int64_t checkTableSettings(const SettingsSide& source, const SettingsSide& target,
                           ReportWriter& report, CheckEvents& events) {
  SettingsReader reader(source, target, report, events);
  TableSettings sourceSettings = readDescribed(reader, source, "source");
  TableSettings targetSettings = readDescribed(reader, target, "target");

  auto ttl = reader.both<TimeToLiveDescription>("DescribeTimeToLive", "ttl",
                                                [](DynamoClient& client, const std::string& table) {
                                                  return client.describeTimeToLive(table);
                                                });
  if (ttl.source) addTimeToLive(sourceSettings, *ttl.source);
  if (ttl.target) addTimeToLive(targetSettings, *ttl.target);

  auto backups = reader.both<ContinuousBackupsDescription>(
      "DescribeContinuousBackups", "pitr", [](DynamoClient& client, const std::string& table) {
        return client.describeContinuousBackups(table);
      });
  if (backups.source) addContinuousBackups(sourceSettings, *backups.source);
  if (backups.target) addContinuousBackups(targetSettings, *backups.target);

  for (auto& difference : compareSettings(sourceSettings, targetSettings)) {
    reader.write(std::move(difference.setting), std::move(difference.source),
                 std::move(difference.target));
  }
  events.tell(events::SettingsCompared{reader.written()});
  return reader.written();
}

}  // namespace quorlet
