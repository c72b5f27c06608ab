#include "run/console_lines.h"

#include <fmt/format.h>

#include "common/text.h"
#include "dynamo/key_schema.h"
#include "log/color_writer.h"
#include "log/log.h"

namespace quorlet {
namespace {

using events::Stage;
using logging::kCyan;
using logging::kGreen;
using logging::kRed;
using logging::kReset;
using logging::kYellow;

template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

void logCompletion(const TableSummary& counts) {
  const int64_t totalIssues = counts.diff + counts.missing + counts.error;
  if (totalIssues == 0) {
    logging::info("Check completed: {}compared{}={}{}{}, no issues found ✓", kCyan, kReset, kGreen,
                  counts.compared, kReset);
    return;
  }
  logging::info(
      "Check completed: {}compared{}={}{}{}, {}diff{}={}{}{}, {}missing{}={}{}{}, "
      "{}error{}={}{}{}, {}total_issues{}={}{}{}",
      kGreen, kGreen, kGreen, counts.compared, kReset, kCyan, kCyan, kCyan, counts.diff, kReset,
      kYellow, kYellow, kYellow, counts.missing, kReset, kRed, kRed, kRed, counts.error, kReset,
      kRed, kRed, kRed, totalIssues, kReset);
}

// The line of a stage's worker as it begins or ends; empty for workers that have none.
std::string workerLine(bool begins, PassKind pass, Stage stage, int64_t worker, int64_t total) {
  const std::string_view verb = begins ? "start" : "close";
  if (stage == Stage::Decode) return fmt::format("{} parserWorker[{}]", verb, worker);
  switch (pass) {
    case PassKind::Table:
      return stage == Stage::Scan
                 ? fmt::format("{} fetcherBaseSegment segment={}/{}", verb, worker, total)
                 : fmt::format("{} executorPeerWorker[{}]", verb, worker);
    case PassKind::Reverse:
      return stage == Stage::Scan
                 ? fmt::format("{} fetcherPeerSegment segment={}/{}", verb, worker, total)
                 : fmt::format("{} executorBaseWorker[{}]", verb, worker);
    case PassKind::Index:
      break;  // an index's scan and lookups have one pair of lines for the whole stage
  }
  return {};
}

// The line of an index's scan or lookup stage as it begins or ends; empty for other stages.
std::string stageLine(bool begins, PassKind pass, Stage stage, const std::string& index) {
  if (pass != PassKind::Index || stage == Stage::Decode) return {};
  const std::string_view verb = begins ? "start" : "close";
  return stage == Stage::Scan ? fmt::format("{} fetcherIndex for index[{}]", verb, index)
                              : fmt::format("{} executorIndexPeer for index[{}]", verb, index);
}

}  // namespace

bool ConsoleLines::detailed() const {
  return logging::enabled(logging::Level::Debug);
}

void ConsoleLines::tell(const CheckEvent& event) {
  const std::string& label = label_;
  std::visit(
      Overloaded{
          [](const events::DescribeFailed& e) {
            logging::error("DescribeTable failed for {}: {}", e.table, joinLines(e.error));
          },
          [](const events::SchemaPassed&) {
            logging::info("{}Table schema validation passed", kGreen);
          },
          [](const events::SchemaMismatch& e) {
            logging::error("Table schema mismatch, skip data checking: {}", e.difference);
          },
          [](const events::SettingsSkipped& e) {
            logging::warning("Table settings not compared: failed to get {} table description",
                             sideName(e.undescribed));
          },
          [](const events::SettingNotSupported& e) {
            logging::warning("Table settings: {} not compared: {} is not supported by {}",
                             e.setting, e.operation,
                             e.endpoints.size() == 2
                                 ? std::string("either endpoint")
                                 : fmt::format("the {} endpoint", e.endpoints.front()));
          },
          [](const events::SettingNotCompared& e) {
            logging::warning("Table settings: {} not compared: {}", e.setting, joinLines(e.error));
          },
          [](const events::SettingsCompared& e) {
            if (e.differences == 0) {
              logging::info("Table settings match");
            } else {
              logging::info("Table settings: {} differences", e.differences);
            }
          },
          [](const events::DataCheckBegins& e) {
            logging::info("Checking {} -> {} (mode: {})", e.sourceTable, e.targetTable,
                          sideName(e.base));
          },
          [](const events::CountsDiffer& e) {
            logging::warning("table[{}] base count[{}] != peer count[{}]", e.baseTable, e.baseCount,
                             e.peerCount);
          },
          [](const events::SampleNotApplied& e) {
            logging::warning(
                "sample[{}] not applied: neither table's description counts any item (DynamoDB "
                "refreshes the counts only every six hours or so), so every item is checked",
                e.sample);
          },
          [&label](const events::IndexFound& e) {
            if (!logging::enabled(logging::Level::Info)) return;
            logging::info("{} found LSI[{}] with keySchema[{}]", label, e.name,
                          renderKeySchema(e.keySchema));
          },
          [](const events::CheckDetails& e) {
            logging::info("Checking details (scan={}, check={})", e.scanParallel, e.checkParallel);
          },
          [](const events::SliceTaken& e) {
            logging::info("Slice: worker_index={} of worker_count={}, {} of total_segments={}",
                          e.workerIndex, e.workerCount, e.segments, e.totalSegments);
          },
          [&label](const events::TablePassBegins& e) {
            logging::info("{} runBaseMode with scanParallel={}, checkParallel={}", label,
                          e.scanParallel, e.checkParallel);
            if (e.peerScanned) {
              logging::info(
                  "{} peer_read[scan]: both tables are scanned, segment by segment, "
                  "and their items joined by key",
                  label);
            }
          },
          [&label](const events::TablePassResumedPast&) {
            logging::info("{} table already checked, resumed after it", label);
          },
          [&label](const events::NoIndexes&) { logging::info("{} no indexes to check", label); },
          [&label](const events::IndexPassBegins& e) {
            logging::info("{} start checking index[{}]", label, e.index);
          },
          [&label](const events::IndexPassEnds& e) {
            logging::info("{} finish checking index[{}]", label, e.index);
          },
          [&label](const events::IndexLookedUp& e) {
            logging::info("{} index[{}] is checked with lookups: {}", label, e.index, e.reason);
          },
          [&label](const events::ScansNotLinedUp& e) {
            const std::string pass = e.pass == PassKind::Index ? fmt::format("index[{}]", e.index)
                                                               : std::string("table");
            const double percent = e.items > 0 ? 100.0 * static_cast<double>(e.pairedByLookup) /
                                                     static_cast<double>(e.items)
                                               : 0.0;
            const std::string cost =
                e.units ? fmt::format(" (the lookups read source={:.1f}, target={:.1f} units)",
                                      e.units->source, e.units->target)
                        : std::string();
            logging::warning(
                "{} the two tables' scans of the {} did not line up: {} of {} items ({:.1f}%) "
                "were paired by lookups instead{}",
                label, pass, e.pairedByLookup, e.items, percent, cost);
          },
          [&label](const events::ReversePassBegins& e) {
            logging::info("{} start reverse check of {} in {}", label, e.peerTable, e.baseTable);
          },
          [](const events::CheckCompleted& e) { logCompletion(e.counts); },
          [](const events::ReverseCompleted& e) {
            logging::info("Reverse check completed: compared={}, missing={}, error={}",
                          e.counts.compared, e.counts.missing, e.counts.error);
          },
          [](const events::ReadUnitsConsumed& e) {
            logging::info("Read units: source={:.1f}, target={:.1f}", e.units.source,
                          e.units.target);
          },
          [&label](const events::StageBegins& e) {
            if (auto line = stageLine(true, e.pass, e.stage, e.index); !line.empty()) {
              logging::info("{} {}", label, line);
            }
          },
          [&label](const events::StageEnds& e) {
            if (auto line = stageLine(false, e.pass, e.stage, e.index); !line.empty()) {
              logging::info("{} {}", label, line);
            }
          },
          [&label](const events::QueueClosed& e) {
            if (e.pass != PassKind::Table) return;
            if (e.stage == Stage::Scan) {
              logging::info("{} all fetcher segments done, fetcherChan closed", label);
            } else if (e.stage == Stage::Decode) {
              logging::info("{} all parser workers done, parserChan closed", label);
            }
          },
          [&label](const events::WorkerBegins& e) {
            if (!logging::enabled(logging::Level::Debug)) return;
            if (auto line = workerLine(true, e.pass, e.stage, e.worker, e.totalSegments);
                !line.empty()) {
              logging::debug("{} {}", label, line);
            }
          },
          [&label](const events::WorkerEnds& e) {
            if (!logging::enabled(logging::Level::Debug)) return;
            if (auto line = workerLine(false, e.pass, e.stage, e.worker, e.totalSegments);
                !line.empty()) {
              logging::debug("{} {}", label, line);
            }
          },
          [&label](const events::KeyAttributeMissing& e) {
            logging::error("{} base item missing {} key field[{}]", label,
                           e.sortKey ? "sort" : "primary", e.attribute);
          },
          [&label](const events::LookupSent& e) {
            if (!logging::enabled(logging::Level::Debug)) return;
            logging::debug("{} query peer with key: {}", label, renderAttributeMap(*e.key));
          },
          [&label](const events::LookupFailed& e) { logging::error("{} {}", label, e.text); },
          [&label](const events::BaseItemUndecodable& e) {
            logging::error("{} unmarshal base item failed[{}]", label, joinLines(e.cause));
          },
          [&label](const events::PeerItemUndecodable& e) {
            logging::error("{} unmarshal peer dynamodb result failed[{}]", label,
                           joinLines(e.cause));
          },
          [](const events::CheckpointNotSaved& e) {
            logging::error("save checkpoint failed[{}]", e.error);
          },
      },
      event);
}

}  // namespace quorlet
