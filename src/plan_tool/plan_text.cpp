#include "plan_tool/plan_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "console/progress_text.h"

namespace quorlet {
namespace {

constexpr std::string_view kGap = "   ";

int64_t itemsOf(const DescribedTable& table) {
  return table.answer ? storedSize(*table.answer).items : 0;
}

// Figures past these are shown as "more than" them: no check reads so much, and the inputs that
// make them (a price of 1e308, a max_read_units of 1e-300) would overflow any exact figure.
constexpr double kMostUnits = 1e15;
constexpr double kMostMoney = 1e15;

// One decimal, thousands grouped: 1234.56 -> "1,234.6".
std::string units(double value) {
  if (!(value < kMostUnits)) {
    return fmt::format("more than {}.0", groupThousands(static_cast<int64_t>(kMostUnits)));
  }
  const auto tenths = static_cast<int64_t>(std::llround(value * 10));
  return fmt::format("{}.{}", groupThousands(tenths / 10), tenths % 10);
}

// Sizes in units of 1024, as DynamoDB counts its 4 KB.
std::string bytes(double value) {
  // From 1000 on in the next unit, so that the figure never has four digits before its point.
  if (value < 1000) return fmt::format("{} B", static_cast<int64_t>(std::llround(value)));
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  std::size_t unit = 0;
  value /= 1024;
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

// Whole seconds, rounded up: the time is a least time.
std::string wholeDuration(int64_t whole) {
  if (whole < 60) return fmt::format("{} s", whole);
  if (whole < 3600) {
    return whole % 60 == 0 ? fmt::format("{} min", whole / 60)
                           : fmt::format("{} min {} s", whole / 60, whole % 60);
  }
  const int64_t minutes = (whole + 59) / 60;
  return minutes % 60 == 0 ? fmt::format("{} h", minutes / 60)
                           : fmt::format("{} h {} min", minutes / 60, minutes % 60);
}

// The estimate says no time longer than its longest (estimate/run_time.h), but that it is more.
std::string duration(double seconds) {
  if (!(seconds < kLongestSeconds)) {
    return "more than " + wholeDuration(static_cast<int64_t>(kLongestSeconds));
  }
  return wholeDuration(static_cast<int64_t>(std::ceil(seconds - 1e-9)));
}

// Two decimals; an amount that would show as none says so.
std::string money(double value) {
  if (value > 0 && value < 0.005) return "under 0.01";
  if (!(value < kMostMoney)) {
    return fmt::format("more than {}.00", groupThousands(static_cast<int64_t>(kMostMoney)));
  }
  const auto cents = static_cast<int64_t>(std::llround(value * 100));
  return fmt::format("{}.{:02}", groupThousands(cents / 100), cents % 100);
}

std::string wayLabel(const PlanReport& report, const WayReads& way) {
  return std::string(way.peerScanned ? "scan" : "lookup") +
         (way.peerScanned == report.configuredScan ? " (configured)" : "");
}

std::string passLabel(const PassReads& reads) {
  switch (reads.pass.kind) {
    case PassKind::Table:
      return "table " + reads.scanned;
    case PassKind::Index:
      return "index " + reads.scanned;
    case PassKind::Reverse:
      return "reverse check of " + reads.scanned;
  }
  return reads.scanned;
}

// A line of cells: the first left-aligned, the others aligned as `align` says ('l' or 'r'), every
// column as wide as its widest cell. A note is its first cell, padded, and then its text as it
// is; a note of one cell is its text alone.
struct Row {
  std::vector<std::string> cells;
  bool note = false;
};

std::string aligned(const std::vector<Row>& rows, std::string_view align) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // A note of one cell is a line of its own, as long as it is.
    if (row.note && row.cells.size() == 1) continue;
    const std::size_t columns = row.note ? 1 : row.cells.size();
    if (widths.size() < columns) widths.resize(columns, 0);
    for (std::size_t i = 0; i < columns; ++i) {
      widths[i] = std::max(widths[i], row.cells[i].size());
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line = "  ";
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      const std::string& cell = row.cells[i];
      if (i > 0) line += kGap;
      if (row.note && (i > 0 || row.cells.size() == 1)) {
        line += cell;
      } else if (i > 0 && i < align.size() && align[i] == 'r') {
        line += std::string(widths[i] - cell.size(), ' ') + cell;
      } else {
        line += cell + std::string(widths[i] - cell.size(), ' ');
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

void addTable(std::vector<Row>& rows, std::string_view side, const DescribedTable& table) {
  auto figures = [](const StoredSize& stored) {
    return std::vector<std::string>{groupThousands(stored.items),
                                    bytes(static_cast<double>(stored.bytes)),
                                    bytes(stored.averageItemBytes())};
  };
  std::vector<std::string> cells{std::string(side), table.name};
  const TableDescription none;
  const TableDescription& answer = table.answer ? *table.answer : none;
  for (auto& cell : figures(storedSize(answer))) cells.push_back(std::move(cell));
  rows.push_back({cells});
  for (const auto& index : answer.localSecondaryIndexes) {
    cells = {"", "index " + index.indexName};
    for (auto& cell : figures(storedSize(index))) cells.push_back(std::move(cell));
    rows.push_back({cells});
  }
}

std::string tablesSection(const PlanReport& report) {
  std::vector<Row> rows{{{"", "", "items", "size", "average item"}}};
  addTable(rows, "source", report.plan.source);
  addTable(rows, "target", report.plan.target);
  return "Tables\n" + aligned(rows, "llrrr") +
         "  DynamoDB refreshes these counts and sizes only about every six hours, so the\n"
         "  estimate may lag the tables.\n";
}

std::string workers(const CheckPlan& plan) {
  return fmt::format("{} workers", plan.workerCount);
}

std::string unitsSection(const PlanReport& report) {
  const CheckPlan& plan = report.plan;
  std::string title = "Estimated read units by peer_read";
  if (plan.workerCount > 1) title += ", the " + workers(plan) + " together";
  title += plan.roles.base == Side::Source ? " (base: the source)" : " (base: the target)";
  std::vector<Row> rows;
  for (const auto& estimate : report.ways) {
    const WayReads& way = estimate.reads;
    const std::string label = wayLabel(report, way);
    if (!way.notApplicable.empty()) {
      rows.push_back({{label}, true});
      rows.push_back({{"  not applicable: " + way.notApplicable}, true});
      continue;
    }
    rows.push_back({{label, "source", "target"}});
    for (const auto& pass : way.passes) {
      rows.push_back(
          {{"  " + passLabel(pass), units(pass.source.units()), units(pass.target.units())}});
    }
    const UnitTotals total = way.total();
    rows.push_back({{"  total", units(total.source), units(total.target)}});
    if (!way.peerScanned) {
      const double share = sampleShare(plan.sample, itemsOf(plan.source), itemsOf(plan.target));
      if (share < 1) {
        rows.push_back({{fmt::format("  sample = {}: each pass looks up about {:.1f}% of the items "
                                     "it scans",
                                     plan.sample, share * 100)},
                        true});
      }
    } else {
      for (const auto& pass : way.passes) {
        if (pass.pass.lookupReason.empty()) continue;
        rows.push_back(
            {{"  " + passLabel(pass) + " is looked up: " + pass.pass.lookupReason + "."}, true});
      }
      rows.push_back(
          {{way.oneSided == 0
                ? std::string("  Items on one side only are looked up in the other: none by the "
                              "counts.")
                : fmt::format("  Items on one side only are looked up in the other: {} by the "
                              "counts.",
                              groupThousands(way.oneSided))},
           true});
      // A pair an index pass finds not identical is looked up, so that its record shows the peer
      // table's item: how many, no description can say.
      const bool indexScanned = std::any_of(
          way.passes.begin(), way.passes.end(),
          [](const auto& p) { return p.pass.kind == PassKind::Index && p.pass.peerScanned; });
      if (indexScanned) {
        rows.push_back({{"  So are the pairs an index pass finds not identical, to report the peer "
                         "table's item."},
                        true});
      }
      rows.push_back(
          {{"  No reverse pass: the scans find the items missing in the base too."}, true});
    }
  }
  std::string text = title + "\n" + aligned(rows, "lrr");
  if (report.rechecks) {
    text += "  Findings read again after recheck_delay_ms come on top.\n";
  }
  return text;
}

// The setting, with its value when `valued`.
std::string boundName(Bound bound, const PlanReport& report, bool valued) {
  switch (bound) {
    case Bound::None:
      break;
    case Bound::Requests:
      return valued ? fmt::format("qps_full = {}", report.qpsFull) : "qps_full";
    case Bound::SourceReadUnits:
      return valued ? fmt::format("source max_read_units = {}", report.readUnits.source)
                    : "source max_read_units";
    case Bound::TargetReadUnits:
      return valued ? fmt::format("target max_read_units = {}", report.readUnits.target)
                    : "target max_read_units";
  }
  return "";
}

// The limit that holds the run back, or each of them with its share of the time.
std::string boundText(const RunTime& time, const PlanReport& report) {
  if (time.bounds.size() == 1) return boundName(time.bounds.front().bound, report, true);
  std::string text;
  for (const auto& [bound, seconds] : time.bounds) {
    if (!text.empty()) text += ", ";
    text +=
        fmt::format("{} ({:.0f}%)", boundName(bound, report, false), seconds / time.seconds * 100);
  }
  return text;
}

std::string timeSection(const PlanReport& report) {
  std::string title = "Time at the configured limits by peer_read";
  if (report.plan.workerCount > 1) title += ", for each of the " + workers(report.plan);
  std::vector<Row> rows;
  for (const auto& estimate : report.ways) {
    const std::string label = wayLabel(report, estimate.reads);
    if (!estimate.reads.notApplicable.empty()) {
      rows.push_back({{label, "not applicable"}, true});
    } else if (estimate.time.bounds.empty()) {
      rows.push_back({{label, "bounded only by the endpoint's latency"}, true});
    } else {
      rows.push_back({{label, duration(estimate.time.seconds), boundText(estimate.time, report)}});
    }
  }
  return title + "\n" + aligned(rows, "lrl") +
         "  These are least times: the endpoint's latency may make a run longer.\n";
}

std::string costSection(const PlanReport& report) {
  std::string title = "Cost by peer_read";
  if (report.pricePerMillion) {
    title += fmt::format(" at {} per million read units", *report.pricePerMillion);
  }
  std::vector<Row> rows;
  for (const auto& estimate : report.ways) {
    const std::string label = wayLabel(report, estimate.reads);
    if (!estimate.reads.notApplicable.empty()) {
      rows.push_back({{label, "not applicable"}, true});
      continue;
    }
    const UnitTotals total = estimate.reads.total();
    const double all = total.source + total.target;
    Row row{{label, units(all) + " read units"}};
    if (report.pricePerMillion) row.cells.push_back(money(all / 1e6 * *report.pricePerMillion));
    rows.push_back(std::move(row));
  }
  return title + "\n" + aligned(rows, "lrr");
}

// A check between tables whose schemas differ writes the difference and reads no item: in the
// check's own words, and nothing estimated.
std::string mismatchSection(const PlanReport& report) {
  return "Table schema mismatch, skip data checking: " + report.schemaMismatch + "\n" +
         "  The check writes this difference to its report (a table_schema_diff record) and\n"
         "  reads no item: nothing to estimate.\n";
}

}  // namespace

std::string planText(const PlanReport& report) {
  if (!report.schemaMismatch.empty()) return tablesSection(report) + "\n" + mismatchSection(report);
  return tablesSection(report) + "\n" + unitsSection(report) + "\n" + timeSection(report) + "\n" +
         costSection(report);
}

}  // namespace quorlet
