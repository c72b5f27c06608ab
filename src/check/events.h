#pragma once

// What a check tells as it goes, as typed events. The engine never words a line itself: one
// implementation of CheckEvents turns each event into the console's line (console/console_lines.h),
// tests may record them instead.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "check/pass_kind.h"
#include "check/roles.h"
#include "dynamo/attribute_value.h"
#include "dynamo/dynamo_client.h"
#include "report/diff_record.h"

namespace quorlet {

namespace events {

// The run as a whole.
struct DescribeFailed {
  std::string table;
  std::string error;
};
struct SchemaPassed {};
struct SchemaMismatch {
  std::string difference;
};
// The settings comparison was skipped: a table could not be described.
struct SettingsSkipped {
  Side undescribed;
};
// A settings call that `endpoints` ("source", "target") do not offer.
struct SettingNotSupported {
  std::string setting;
  std::string operation;
  std::vector<std::string> endpoints;
};
struct SettingNotCompared {
  std::string setting;
  std::string error;
};
struct SettingsCompared {
  int64_t differences = 0;
};
struct DataCheckBegins {
  std::string sourceTable;
  std::string targetTable;
  Side base;
};
struct CountsDiffer {
  std::string baseTable;
  int64_t baseCount = 0;
  int64_t peerCount = 0;
};
// sample is set but neither table's description counts any item: nothing to draw the sample
// out of, so every item is checked.
struct SampleNotApplied {
  int64_t sample = 0;
};
struct IndexFound {
  std::string name;
  std::vector<KeySchemaElement> keySchema;
};
struct CheckDetails {
  int64_t scanParallel = 0;
  int64_t checkParallel = 0;
};
struct SliceTaken {
  int64_t workerIndex = 0;
  int64_t workerCount = 0;
  int64_t segments = 0;
  int64_t totalSegments = 0;
};
struct TablePassBegins {
  int64_t scanParallel = 0;
  int64_t checkParallel = 0;
  bool peerScanned = false;  // the peer's table is scanned beside the base's
};
// A resumed run has the table's pass through already.
struct TablePassResumedPast {};
struct NoIndexes {};
struct IndexPassBegins {
  std::string index;
};
struct IndexPassEnds {
  std::string index;
};
// The peer is scanned beside the base, but not for this index: it is looked up, for `reason`.
struct IndexLookedUp {
  std::string index;
  std::string reason;
};
// More than one in a hundred of a pass's items were found by a lookup, though both tables hold
// them: the two tables' scans did not line up. `units`: what the pass's lookups consumed, when
// the run counts read units.
struct ScansNotLinedUp {
  PassKind pass;
  std::string index;
  int64_t pairedByLookup = 0;
  int64_t items = 0;
  std::optional<ReadUnits> units;
};
struct ReversePassBegins {
  std::string peerTable;
  std::string baseTable;
};
struct CheckCompleted {
  TableSummary counts;
};
struct ReverseCompleted {
  TableSummary counts;
};
// The read capacity units the whole check consumed, when the run counts them.
struct ReadUnitsConsumed {
  ReadUnits units;
};

// The stages of one pass. `worker` is the scanner's segment, the decoder's number or the lookup
// slot; `totalSegments` the segments of the whole scan.
enum class Stage { Scan, Decode, Lookup };
struct StageBegins {
  PassKind pass;
  Stage stage;
  std::string index;
};
// The stage's last worker has ended; its output queue is closed right after (QueueClosed).
struct StageEnds {
  PassKind pass;
  Stage stage;
  std::string index;
};
struct QueueClosed {
  PassKind pass;
  Stage stage;
};
struct WorkerBegins {
  PassKind pass;
  Stage stage;
  int64_t worker = 0;
  int64_t totalSegments = 0;
};
struct WorkerEnds {
  PassKind pass;
  Stage stage;
  int64_t worker = 0;
  int64_t totalSegments = 0;
};

// Items.
struct KeyAttributeMissing {
  std::string attribute;
  bool sortKey = false;
};
// Sent per item, and only when the sink is detailed().
struct LookupSent {
  const AttributeMap* key = nullptr;  // valid during the call only
};
// A failed lookup, with the text its record carries.
struct LookupFailed {
  std::string text;
};
struct BaseItemUndecodable {
  std::string cause;
};
struct PeerItemUndecodable {
  std::string cause;
};
struct CheckpointNotSaved {
  std::string error;
};

}  // namespace events

using CheckEvent = std::variant<
    events::DescribeFailed, events::SchemaPassed, events::SchemaMismatch, events::SettingsSkipped,
    events::SettingNotSupported, events::SettingNotCompared, events::SettingsCompared,
    events::DataCheckBegins, events::CountsDiffer, events::SampleNotApplied, events::IndexFound,
    events::CheckDetails, events::SliceTaken, events::TablePassBegins, events::TablePassResumedPast,
    events::NoIndexes, events::IndexPassBegins, events::IndexPassEnds, events::IndexLookedUp,
    events::ScansNotLinedUp, events::ReversePassBegins, events::CheckCompleted,
    events::ReverseCompleted, events::ReadUnitsConsumed, events::StageBegins, events::StageEnds,
    events::QueueClosed, events::WorkerBegins, events::WorkerEnds, events::KeyAttributeMissing,
    events::LookupSent, events::LookupFailed, events::BaseItemUndecodable,
    events::PeerItemUndecodable, events::CheckpointNotSaved>;

// Implementations are called from every thread of a check at once.
class CheckEvents {
 public:
  virtual ~CheckEvents() = default;

  virtual void tell(const CheckEvent& event) = 0;

  // Whether the events a check sends per worker and per item for close watching (WorkerBegins,
  // WorkerEnds, LookupSent) are wanted. Cheap: a check asks before it makes one.
  virtual bool detailed() const = 0;
};

// Tells nothing to anybody.
class NoEvents final : public CheckEvents {
 public:
  void tell(const CheckEvent&) override {}
  bool detailed() const override { return false; }
};

}  // namespace quorlet
