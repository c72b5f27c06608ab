#pragma once

// The top of the checking engine: describes both tables, validates that their key schemas agree
// and, when they do, runs the data check and logs its closing line of counts.

#include <optional>

#include "common/clock.h"
#include "common/error.h"
#include "config/run_options.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/key_schema.h"
#include "report/report_writer.h"

namespace quorlet {

struct TableDescriptions {
  std::optional<TableDesc> source;  // none when the table could not be described
  std::optional<TableDesc> target;
};

class Checker {
 public:
  // Every reference must outlive the checker.
  Checker(const RunOptions& options, DynamoClient& source, DynamoClient& target, Clock& clock);

  // Describes both tables, the second even when the first fails, so that the log names every
  // table that cannot be described.
  TableDescriptions describeTables();

  // Writes the schema mismatch record when the schemas differ; otherwise checks the data. Fails
  // with the text the run ends with when the data check meets a fatal error.
  Status check(const TableDescriptions& tables, ReportWriter& report);

 private:
  const RunOptions& options_;
  DynamoClient& source_;
  DynamoClient& target_;
  Clock& clock_;
};

}  // namespace quorlet
