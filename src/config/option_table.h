#pragma once

// Every configuration key, defined once: its name, type, default and the rule by which a file's
// value replaces the default, the range or values it may take, a line of help, where the
// validated value goes in the settings, and whether the report's header and the checkpoint's
// settings comparison show it. Loading (config/load.h), validation (config/validate.h), the
// settings' own defaults (config/settings.h), the report's settings (reportSettings) and the
// checkpoint's (checkpointSettings) are all read off this table, and a unit test holds the
// documentation's key lists against it: a new option is its OptionId, its entry in the table,
// its member of the settings and its use, with its lines in the documentation.
//
// The table is built once, on first use, and never changes: safe to read from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/setting_value.h"
#include "config/settings.h"

namespace quorlet {

// The endpoint tables of a file, in the order they are read and checked. Shared by the files of
// this library, which a unity build compiles as one.
inline constexpr std::string_view kSides[] = {"source", "target"};

// Every option, in the order a file is read (the first value of a wrong type is the one
// reported) and the settings are checked. Code that needs one option names it here, so that a
// misspelt option does not compile.
enum class OptionId {
  LogLevel,
  // [source] and [target].
  AccessKeyId,
  SecretAccessKey,
  SessionToken,
  Region,
  EndpointUrl,
  InsecureSkipVerify,
  MaxConnections,
  RequestTimeoutMs,
  ConnectTimeoutMs,
  IoThreads,
  Table,
  CredentialSource,
  Profile,
  MaxReadUnits,
  // Top level.
  QpsFull,
  QpsFullBatchNum,
  Sample,
  ScanParallel,
  CheckParallel,
  DiffOutputFile,
  DiffOutputJson,
  CheckMode,
  PlaceholderSecretAccessKey,
  CheckTableSettings,
  MaxRetries,
  AdaptiveRate,
  LookupBatchSize,
  IndexParallel,
  Progress,
  RepairOutput,
  WorkerCount,
  WorkerIndex,
  TotalSegments,
  MaxErrors,
  FailOnIssues,
  ReverseCheck,
  IgnoreAttributes,
  ConsistentRead,
  RecheckDelayMs,
  Resume,
  ReportReadUnits,
  PeerRead,
  Count,  // not an option: the number of them
};
inline constexpr std::size_t kOptionCount = static_cast<std::size_t>(OptionId::Count);

enum class OptionKind { Boolean, Integer, Number, Text, TextList };

// How the file's value of an integer replaces the default. A text is always taken as written,
// except that an empty one keeps the default (defaulted()).
enum class Defaulting {
  AsWritten,          // taken as written, even when 0 or negative (validation decides)
  PositiveOrDefault,  // an integer of 0 or less keeps the default
  NegativeIsZero,     // a negative integer is taken as 0
};

// Where the report's header shows a setting.
enum class MetaPlace {
  None,
  Settings,  // always, after start_time, before the table descriptions
  Optional,  // after the table descriptions, only when not at its default
  Slice,     // after the optional ones, only in a sliced check (all slice settings together)
};

// What a validated value may be. Integers and numbers: between `min` and `max` (either may be
// open; a number must also be finite); texts: one of `choices`. The refusal reads "KEY[VALUE]
// illegal, must be <must>", where <must> is "between MIN and MAX" for a rule with both bounds,
// "at most MAX" for a value above a rule that has no lower bound or whose lower bound `must`
// words, `must` for a value below `min` when given, or the choices as "a, b or c" (each in single
// quotes when `quoted`).
struct OptionRule {
  std::optional<int64_t> min;
  std::optional<int64_t> max;
  std::vector<std::string_view> choices;
  bool quoted = false;
  std::string_view must;

  bool empty() const { return !min && !max && choices.empty(); }
};

// Reads and writes one member of the settings: a top-level option one of Settings, a per-side
// option one of EndpointSettings (the side's). Only the pair of its own place is set.
struct OptionBinding {
  std::function<void(Settings&, const SettingValue&)> store;
  std::function<SettingValue(const Settings&)> read;
  std::function<void(EndpointSettings&, const SettingValue&)> storeSide;
  std::function<SettingValue(const EndpointSettings&)> readSide;
};

struct Option {
  OptionId id = OptionId::LogLevel;
  std::string_view key;  // as written in the file; a per-side option without its side
  bool perSide = false;  // exists under [source] and under [target]
  OptionKind kind = OptionKind::Text;
  // None: the option's absence means something of its own (worker_index, total_segments).
  std::optional<SettingValue> defaultValue;
  Defaulting defaulting = Defaulting::AsWritten;
  OptionRule rule;
  OptionBinding binding;
  std::string_view help;  // what the option is for, in one line
  MetaPlace meta = MetaPlace::None;
  int metaRank = 0;  // the order within its place in the report's header
  bool inCheckpoint = false;
  // Recorded only when not at its default, and its absence reads as the default: a checkpoint
  // written before the option existed still resumes.
  bool checkpointedWhenSet = false;
};

// Every option, in the order of OptionId.
const std::vector<Option>& optionTable();

// The option `id` names.
const Option& option(OptionId id);

// "source.table" for the per-side option "table" on the source side; "qps_full" for a top-level
// one.
std::string fullKey(const Option& option, std::string_view side);

// The option's member of `settings` (of the side's endpoint for a per-side option; `side` is
// 0 for the source, 1 for the target).
SettingValue readSetting(const Option& option, const Settings& settings, int side);
void storeSetting(const Option& option, Settings& settings, int side, const SettingValue& value);

// The default of an option after its defaulting rule is applied to `given` (the file's value,
// or none when the file leaves it out): an empty text keeps the default, an integer follows the
// option's Defaulting. None only for an option without a default that the file leaves out.
std::optional<SettingValue> defaulted(const Option& option,
                                      const std::optional<SettingValue>& given);

// The value as a checkpoint records it: true/false, a decimal, the text, or texts joined by ",".
std::string settingText(const SettingValue& value);

// The settings a report's header shows at `place`, in their order, under the names it shows them
// with ("source_table" for the source side's table). Optional ones only when not at their default;
// slice ones only when the check is sliced.
std::vector<NamedSetting> reportSettings(const Settings& settings, MetaPlace place);

// The settings a checkpoint records (see the checkpoint's settings comparison), by name.
std::map<std::string, std::string> checkpointSettings(const Settings& settings);

}  // namespace quorlet
