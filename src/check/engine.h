#pragma once

// The checking engine: runs a CheckPlan (check/plan.h). It validates that the two tables' key
// schemas agree and writes the mismatch record when they do not; with check_table_settings it
// compares the tables' settings; when the schemas agree it checks the data, pass after pass (the
// table, each local secondary index, the reverse pass), each through one pipeline
// (check/pipeline.h), writing a summary record after each; and it tells how the check went
// (check/events.h).
//
// A stop request ends the pass under way with its summary marked "interrupted" (a signal) or
// "aborted" (max_errors), and no further pass runs; an abort also closes the report and fails the
// run with the count and the last error. A fatal error (a failed Scan, an undecodable scanned
// item, a report that can no longer be written, an outline that cannot be set up) comes back as
// a typed value (check/check_failure.h), which the console words.
//
// Runs on the calling thread (its pipelines start and join threads of their own); not for
// concurrent use.

#include <cstdint>
#include <optional>

#include "check/check_failure.h"
#include "check/error_limit.h"
#include "check/events.h"
#include "check/item_check.h"
#include "check/page_ledger.h"
#include "check/pipeline.h"
#include "check/plan.h"
#include "check/progress.h"
#include "check/recheck.h"
#include "check/sample.h"
#include "common/clock.h"
#include "common/error.h"
#include "dynamo/dynamo_client.h"
#include "flow/stop_request.h"
#include "report/diff_record.h"
#include "report/report_writer.h"

namespace quorlet {

// What the engine works with besides its plan; every reference and pointer must outlive the
// engine.
struct CheckEnv {
  DynamoClient& source;
  DynamoClient& target;
  ReportWriter& report;
  Clock& clock;  // the rate limiters' and the rechecks' clock
  CheckEvents& events;
  Progress* progress = nullptr;  // counts the check's stages and items when the run shows them
  // The request whose stop ends the check early; none: only max_errors stops it, through a
  // request of the engine's own.
  StopRequest* stop = nullptr;
  // With resume: the pages go through the ledger, and a resumed run skips the passes it has
  // through and goes on with the one under way.
  PageLedger* ledger = nullptr;
  // For tests: the limits given to each rate limiter, the peaks of the byte budgets.
  const LimitObserver* limitObserver = nullptr;
  const BudgetObserver* budgetObserver = nullptr;
};

// What a check that completed came to.
struct Verdict {
  // The table pass's counts; none when the data was not checked (the schemas differ).
  std::optional<TableSummary> table;
  std::optional<TableSummary> reverse;  // with a reverse pass
  bool interrupted = false;             // a stop request ended the data check early
  int64_t settingsFindings = 0;         // "table_settings_diff" records written
};

class Engine {
 public:
  Engine(const CheckPlan& plan, CheckEnv& env);

  // Runs the whole check. Call once.
  CheckResult<Verdict> run();

 private:
  void compareSettings(Verdict& verdict);
  CheckStatus outline();
  CheckResult<Verdict> checkData(Verdict& verdict);
  CheckResult<TableSummary> runTable();
  CheckStatus runIndexes();
  CheckStatus runReverse(Verdict& verdict);
  // The counts of a pass, and what it consumed when the run counts read units; with the peer
  // scanned beside the base, the counts of the peer's items too.
  struct PassResult {
    TableSummary counts;
    std::optional<ReadUnits> readUnits;
    std::optional<TableSummary> peerCounts;
  };
  // `peerJudge` settles the peer's items when the pass scans the peer and looks up in the base
  // what only the peer holds.
  CheckResult<PassResult> runPass(const PassPlan& pass, Judge& judge, Judge* peerJudge = nullptr);
  // The clients of a pass: the one it scans and the one it looks up in, and the base's and the
  // peer's.
  struct PassClients {
    DynamoClient& scanned;
    DynamoClient& lookedUp;
    DynamoClient& base;
    DynamoClient& peer;
  };
  PassClients clientsOf(const PassPlan& pass) const;
  // The checks a pass settles its items with: the judge, a recheck in between (with
  // recheck_delay_ms), the max_errors counting around them; and the same for the peer's items.
  struct PassChecks {
    std::optional<Recheck> recheck;
    std::optional<Recheck> peerRecheck;
    std::optional<ErrorCountingCheck> counting;
    std::optional<ErrorCountingCheck> peerCounting;
    ItemCheck* check = nullptr;
    ItemCheck* peerCheck = nullptr;
  };
  CheckStatus prepareChecks(const PassPlan& pass, const PassClients& clients, Judge& judge,
                            Judge* peerJudge, ReadUnitMeter* meter, PassChecks& checks);
  // Adds what the recheck confirmed, and marks the counts of a pass a stop cut short with why.
  void finishCounts(TableSummary& summary, std::optional<Recheck>& rechecked) const;
  tl::unexpected<CheckFailure> planIncomplete(PassKind pass, const std::string& index = {}) const;
  void tellAlignment(const PassPlan& pass, const PassCounts& counts);
  // An index pass's index key attributes, as the base table's description gives them.
  std::vector<std::string> indexKeysOf(const PassPlan& pass) const;
  // Writes the summary record of `type` (through the ledger when the pass went through) and adds
  // the pass's read units to the run's.
  void writeSummary(RecordType type, const std::string& index, const PassResult& result);
  // Whether a resumed run has the pass already through.
  bool passThrough(int64_t pass) const { return env_.ledger && pass < env_.ledger->startPass(); }
  const PassPlan* passOf(PassKind kind, const std::string& index = {}) const;

  const CheckPlan& plan_;
  CheckEnv& env_;
  StopRequest ownStop_;
  StopRequest& stop_;
  std::optional<ErrorLimit> errorLimit_;  // with max_errors; counts over every pass
  std::optional<Sample> sampler_;         // made by run; shared by every pass
  ReadUnits readUnits_;                   // of every pass through, when the run counts them
  // The reverse check's counts, when the table's pass read them (the peer scanned beside it).
  std::optional<TableSummary> tablePeerCounts_;
};

}  // namespace quorlet
