/*
 * Words the log lines that frame a check: the tables and mode at its start, the bounds of the
 * table, index and reverse passes, then the totals and the read units. Nothing is kept between
 * calls, so the lines come out in the order the events are told. Differing counts, a sample not
 * applied and scans that did not line up are warnings; the rest is info.
 */
#include <fmt/format.h>

#include "check/roles.h"
#include "console/event_lines.h"
#include "dynamo/key_schema.h"
#include "log/color_writer.h"
#include "log/log.h"

namespace quorlet::console {

using logging::kCyan;
using logging::kGreen;
using logging::kRed;
using logging::kReset;
using logging::kYellow;

// The arrow runs from source to target whichever side is the base; the mode in brackets is what
// names the base side.
void say(const std::string&, const events::DataCheckBegins& e) {
  logging::info("Checking {} -> {} (mode: {})", e.sourceTable, e.targetTable, sideName(e.base));
}

void say(const std::string&, const events::CountsDiffer& e) {
  logging::warning("table[{}] base count[{}] != peer count[{}]", e.baseTable, e.baseCount,
                   e.peerCount);
}

void say(const std::string&, const events::SampleNotApplied& e) {
  logging::warning(
      "sample[{}] not applied: neither table's description counts any item (DynamoDB "
      "refreshes the counts only every six hours or so), so every item is checked",
      e.sample);
}

void say(const std::string& label, const events::IndexFound& e) {
  // Tested first so that the key schema is not rendered for a line the log would drop.
  if (!logging::enabled(logging::Level::Info)) return;
  logging::info("{} found LSI[{}] with keySchema[{}]", label, e.name, renderKeySchema(e.keySchema));
}

void say(const std::string&, const events::CheckDetails& e) {
  logging::info("Checking details (scan={}, check={})", e.scanParallel, e.checkParallel);
}

void say(const std::string&, const events::SliceTaken& e) {
  logging::info("Slice: worker_index={} of worker_count={}, {} of total_segments={}", e.workerIndex,
                e.workerCount, e.segments, e.totalSegments);
}

void say(const std::string& label, const events::TablePassBegins& e) {
  // "runBaseMode": the first design's name for the table pass, kept for scripts that read the log.
  logging::info("{} runBaseMode with scanParallel={}, checkParallel={}", label, e.scanParallel,
                e.checkParallel);
  // A second line, told only when the peer is scanned too; otherwise the pass is announced by the
  // line above alone.
  if (e.peerScanned) {
    logging::info(
        "{} peer_read[scan]: both tables are scanned, segment by segment, "
        "and their items joined by key",
        label);
  }
}

void say(const std::string& label, const events::TablePassResumedPast&) {
  logging::info("{} table already checked, resumed after it", label);
}

void say(const std::string& label, const events::NoIndexes&) {
  logging::info("{} no indexes to check", label);
}

void say(const std::string& label, const events::IndexPassBegins& e) {
  logging::info("{} start checking index[{}]", label, e.index);
}

void say(const std::string& label, const events::IndexPassEnds& e) {
  logging::info("{} finish checking index[{}]", label, e.index);
}

void say(const std::string& label, const events::IndexLookedUp& e) {
  logging::info("{} index[{}] is checked with lookups: {}", label, e.index, e.reason);
}

void say(const std::string& label, const events::ScansNotLinedUp& e) {
  const std::string pass =
      e.pass == PassKind::Index ? fmt::format("index[{}]", e.index) : std::string("table");
  // The share of items that needed a lookup: 5 of 200 gives 2.5%. With no items it is 0.0, which
  // avoids a division by zero; the casts keep the division from being done in integers.
  const double percent =
      e.items > 0 ? 100.0 * static_cast<double>(e.pairedByLookup) / static_cast<double>(e.items)
                  : 0.0;
  // The units are optional: without them this stays empty and the warning ends after "instead".
  const std::string cost =
      e.units ? fmt::format(" (the lookups read source={:.1f}, target={:.1f} units)",
                            e.units->source, e.units->target)
              : std::string();
  logging::warning(
      "{} the two tables' scans of the {} did not line up: {} of {} items ({:.1f}%) "
      "were paired by lookups instead{}",
      label, pass, e.pairedByLookup, e.items, percent, cost);
}

void say(const std::string& label, const events::ReversePassBegins& e) {
  logging::info("{} start reverse check of {} in {}", label, e.peerTable, e.baseTable);
}

void say(const std::string&, const events::CheckCompleted& e) {
  const TableSummary& counts = e.counts;
  // Items compared are not issues and stay out of the sum: diff=2, missing=1, error=0 gives
  // total_issues=3, whatever compared is.
  const int64_t totalIssues = counts.diff + counts.missing + counts.error;
  // Errors count as issues here, so the "no issues found" line needs all three counts to be zero,
  // not just diff and missing.
  if (totalIssues == 0) {
    logging::info("Check completed: {}compared{}={}{}{}, no issues found ✓", kCyan, kReset, kGreen,
                  counts.compared, kReset);
    return;
  }
  // Every count takes five arguments in a row: the colour before the name, the colour after it,
  // the colour before the value, the value, and the reset. The colour so runs from the name
  // through the value. Adding or moving a count means moving its five arguments together, or the
  // later values land in the wrong places.
  logging::info(
      "Check completed: {}compared{}={}{}{}, {}diff{}={}{}{}, {}missing{}={}{}{}, "
      "{}error{}={}{}{}, {}total_issues{}={}{}{}",
      kGreen, kGreen, kGreen, counts.compared, kReset, kCyan, kCyan, kCyan, counts.diff, kReset,
      kYellow, kYellow, kYellow, counts.missing, kReset, kRed, kRed, kRed, counts.error, kReset,
      kRed, kRed, kRed, totalIssues, kReset);
}

void say(const std::string&, const events::ReverseCompleted& e) {
  logging::info("Reverse check completed: compared={}, missing={}, error={}", e.counts.compared,
                e.counts.missing, e.counts.error);
}

// Units can be fractions, hence one decimal: 12.5 is printed as 12.5 and 3 as 3.0.
void say(const std::string&, const events::ReadUnitsConsumed& e) {
  logging::info("Read units: source={:.1f}, target={:.1f}", e.units.source, e.units.target);
}

}  // namespace quorlet::console
