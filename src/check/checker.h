#pragma once

// The top of the checking engine: describes both tables, validates that their key schemas agree
// and, when they do, runs the data check and logs its closing line of counts.

#include <optional>
#include <string>
#include <vector>

#include "check/page_ledger.h"
#include "check/progress.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/stop_request.h"
#include "config/run_options.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/key_schema.h"
#include "report/report_writer.h"

namespace quorlet {

struct TableDescriptions {
  std::optional<TableDesc> source;  // none when the table could not be described
  std::optional<TableDesc> target;
  // The whole answers, whose settings members the settings comparison reads.
  std::optional<TableDescription> sourceAnswer;
  std::optional<TableDescription> targetAnswer;
  // The tables whose description failed for a reason other than not existing: the run cannot
  // say anything about them, so it fails once its report is finished.
  std::vector<std::string> undescribable;
};

class Checker {
 public:
  // Every reference must outlive the checker.
  Checker(const RunOptions& options, DynamoClient& source, DynamoClient& target, Clock& clock);

  // Describes both tables, the second even when the first fails, so that the log names every
  // table that cannot be described.
  TableDescriptions describeTables();

  // Writes the schema mismatch record when the schemas differ; otherwise checks the data. With
  // check_table_settings, compares the tables' settings in between, whether the schemas agree
  // or not. Fails with the text the run ends with when the data check meets a fatal error.
  Status check(const TableDescriptions& tables, ReportWriter& report);

  // Set before check: the data check's stages are shown through `progress`, which must outlive
  // the checker. A stage of another kind of check begins with progress_->beginStage too.
  void trackProgress(Progress* progress) { progress_ = progress; }

  // Set before check: see DocumentChecker::stopOn.
  void stopOn(StopRequest* stop) { stop_ = stop; }

  // Set before check: see DocumentChecker::keepCheckpoint. A resumed run does not compare the
  // settings again: their findings are in the report already.
  void keepCheckpoint(PageLedger* ledger) { ledger_ = ledger; }

  // Whether the data check ended early on a stop request.
  bool interrupted() const { return interrupted_; }

  // The "table_settings_diff" records that check() wrote: differences and failed settings calls.
  int64_t settingsFindings() const { return settingsFindings_; }

 private:
  void checkSettings(const TableDescriptions& tables, ReportWriter& report);

  const RunOptions& options_;
  DynamoClient& source_;
  DynamoClient& target_;
  Clock& clock_;
  int64_t settingsFindings_ = 0;
  Progress* progress_ = nullptr;
  StopRequest* stop_ = nullptr;
  PageLedger* ledger_ = nullptr;
  bool interrupted_ = false;
};

}  // namespace quorlet
