#pragma once

// The last step of a pipeline's lookup stage: given one scanned item and what the other side
// answered for its key, record any finding and say what it was. The lookups themselves are made
// by the lookup stage (check/lookup_stage.h), one by one or in batches; this step does not care
// which. It sits behind an interface so that other ways of settling an item can take its place.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "check/attribute_filter.h"
#include "check/events.h"
#include "check/outcome.h"
#include "check/roles.h"
#include "dynamo/attribute_value.h"
#include "report/report_writer.h"
#include "value/value.h"

namespace quorlet {

class PageTicket;

// What the decoding stage hands to the lookup stage. Moved from stage to stage, never copied.
struct ScannedItem {
  AttributeMap key;       // the key attributes exactly as scanned; sent unchanged to the lookup
  ValueMap data;          // the whole scanned item, decoded (see `raw`)
  std::size_t bytes = 0;  // its estimated size, as held against the pipeline's byte budget
  // The page it was scanned with, when the run keeps a checkpoint (check/page_ledger.h): its
  // finding is held there until the page is committed. Owned by the run's ledger.
  PageTicket* page = nullptr;
  // The whole scanned item in wire form, known to decode, until decodeScanned moves it into
  // `data`. Most items are never decoded: they are identical to the peer's in this form.
  AttributeMap raw = {};
  // Its partner came from the other table's scan (check/scan_join.h) rather than a lookup.
  bool paired = false;
};

// Decodes `item.raw` into `item.data`, if it is still held raw.
Result<void> decodeScanned(ScannedItem& item);

// The peer's answer for one item; it only points into the answer, which the caller keeps.
struct PeerAnswer {
  const AttributeMap* item = nullptr;  // the peer's item, when it has one
  const std::string* error = nullptr;  // the client's error text, when the lookup failed

  static PeerAnswer found(const AttributeMap& item) { return {&item, nullptr}; }
  static PeerAnswer missing() { return {}; }
  static PeerAnswer failed(const std::string& error) { return {nullptr, &error}; }
};

// Implementations are called from every thread that settles lookups, at once.
class ItemCheck {
 public:
  virtual ~ItemCheck() = default;
  // May take the item's parts (its key and data end up in a record).
  virtual Outcome settle(ScannedItem& item, const PeerAnswer& answer) = 0;
};

// What one item came to, with the record that says so (none when equal).
struct Finding {
  Outcome outcome = Outcome::Equal;
  std::optional<DiffRecord> record;
};

// An item check in two steps: judge (what would be recorded) and write. Settling does both; a
// recheck (check/recheck.h) judges first and writes only what a later look confirms.
class Judge : public ItemCheck {
 public:
  // Thread-safe like settle. May take the item's data (it ends up in the record).
  virtual Finding judge(ScannedItem& item, const PeerAnswer& answer) = 0;

  // Writes the finding's record, or hands it to the item's page when it has one.
  Outcome settle(ScannedItem& item, const PeerAnswer& answer) final;

  ReportWriter& report() const { return report_; }

 protected:
  explicit Judge(ReportWriter& report) : report_(report) {}

 private:
  ReportWriter& report_;
};

// The record kinds and texts of one pipeline's findings: the table's own, or an index's, whose
// kinds carry "index_" and whose texts open with "index[NAME] ".
struct FindingKinds {
  RecordType diffType;
  RecordType missingType;
  RecordType errorType;
  std::string indexName;  // empty for the table

  static FindingKinds forTable();
  static FindingKinds forIndex(std::string indexName);
};

// Compares the scanned item with the peer's and records a difference, a missing peer item, a
// failed lookup or an undecodable peer item. Failed lookups and undecodable peer items are also
// told to `events`. Thread-safe: it keeps no state of its own.
class PeerComparison final : public Judge {
 public:
  // Every reference must outlive the comparison.
  PeerComparison(const Roles& roles, ReportWriter& report, CheckEvents& events, FindingKinds kinds,
                 AttributeFilter filter = {});

  Finding judge(ScannedItem& item, const PeerAnswer& answer) override;

 private:
  const Roles& roles_;
  CheckEvents& events_;
  const FindingKinds kinds_;
  const AttributeFilter filter_;  // what the comparison leaves out; records keep whole items
};

}  // namespace quorlet
