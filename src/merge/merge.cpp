#include "merge/merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "common/json_string.h"
#include "merge/digest.h"
#include "merge/json_reader.h"
#include "merge/line_reader.h"
#include "merge/output_file.h"
#include "merge/part_header.h"
#include "merge/report_instant.h"
#include "merge/summary_counts.h"
#include "merge/unit_sum.h"
#include "report/record_type.h"
#include "report/report_layout.h"

namespace quorlet {
namespace {

constexpr std::string_view kClosingLine = "]}";

// One summary of the merged report: the parts' summaries of one kind for one table or index.
struct SummaryEntry {
  std::string type;
  std::string key;          // type, table, base, peer and index name
  std::string description;  // "index_summary of orders index by_day"
  std::vector<std::pair<std::string, std::string>> members;  // the first part's, for the layout
  SummaryCounts total;
  std::vector<size_t> parts;  // the parts that had it, in reading order
  size_t settledParts = 0;
  size_t scanCountParts = 0;  // with scan_matched and looked_up
  // The read units of the parts that count them (read_units): the sums on each side.
  size_t readUnitParts = 0;
  UnitSum sourceUnits;
  UnitSum targetUnits;
  std::string ts;  // the latest stamp of the parts' records, as written
  std::optional<ReportInstant> latest;
};

class Merger {
 public:
  explicit Merger(const MergeRequest& request) : request_(request) {}

  Result<MergeOutcome> run() {
    if (request_.reports.empty()) return MergeOutcome{{"no reports given"}, {}, false};
    readHeaders();
    if (!parts_.empty()) {
      auto mismatches = checkParts(parts_);
      problems_.insert(problems_.end(), mismatches.begin(), mismatches.end());
      // Records are copied in worker order, whatever the order on the command line, so that
      // merging the same parts always gives the same file.
      std::stable_sort(parts_.begin(), parts_.end(),
                       [](const auto& a, const auto& b) { return a.workerIndex < b.workerIndex; });
    }
    partFailed_.assign(parts_.size(), false);
    if (problems_.empty()) {
      auto output = OutputFile::create(request_.output);
      if (!output) return writeFailure(output.error());
      output_.emplace(std::move(*output));
      output_->append(report_layout::header(mergedMeta(json_, parts_)));
    }
    // Every part is read even after a problem, so that all of them are told at once.
    for (size_t i = 0; i < parts_.size(); ++i) mergePart(i);
    finishSummaries();

    MergeOutcome outcome;
    outcome.problems = std::move(problems_);
    if (!outcome.problems.empty()) return outcome;  // output_ goes, and its file with it
    output_->append(report_layout::kClosing);
    if (auto committed = output_->commit(); !committed) return writeFailure(committed.error());
    outcome.summary = digest_.render(parts_.size(), request_.output);
    outcome.findings = digest_.hasFindings();
    return outcome;
  }

 private:
  tl::unexpected<Error> writeFailure(const Error& error) const {
    return rewrap(error,
                  "write merged report[" + request_.output + "] failed[" + error.message + "]");
  }

  void readHeaders() {
    for (const auto& path : request_.reports) {
      auto reader = LineReader::open(path);
      if (!reader) {
        problems_.push_back(reader.error().message);
        continue;
      }
      auto line = reader->next();
      if (!line) {
        problems_.push_back(line.error().message);
      } else if (!*line) {
        problems_.push_back(path + ": empty, not a report");
      } else if (auto header = readPartHeader(json_, path, **line); !header) {
        problems_.push_back(path + ": " + header.error().message);
      } else {
        parts_.push_back(std::move(*header));
      }
    }
  }

  void partProblem(size_t part, std::string text) {
    partFailed_[part] = true;
    problems_.push_back(parts_[part].path + ": " + std::move(text));
  }

  // The layout a report writer leaves: the header line, then each record on its own line, all
  // but the last ending with a comma (or one empty line when there is no record), then "]}".
  void mergePart(size_t part) {
    const std::string& path = parts_[part].path;
    auto reader = LineReader::open(path);
    if (!reader) {
      partFailed_[part] = true;
      problems_.push_back(reader.error().message);
      return;
    }
    enum class At { Header, Record, LastRecord, EmptyLine, Closed } at = At::Header;
    bool first = true;
    for (;;) {
      auto next = reader->next();
      if (!next) {
        partFailed_[part] = true;
        problems_.push_back(next.error().message);
        return;
      }
      if (!*next) break;
      if (std::exchange(first, false)) continue;  // the header, read before
      std::string_view line = **next;
      const size_t number = reader->lineNumber();
      if (at == At::Closed) {
        return partProblem(part, fmt::format("line {}: text after the closing line", number));
      }
      if (line == kClosingLine) {
        if (at == At::Header || at == At::Record) {
          return partProblem(part,
                             fmt::format("line {}: closing line where a record is due", number));
        }
        if (!reader->lineEnded()) break;  // cut short
        at = At::Closed;
        continue;
      }
      if (line.empty()) {
        if (at != At::Header) {
          return partProblem(part, fmt::format("line {}: empty line inside the records", number));
        }
        at = At::EmptyLine;
        continue;
      }
      if (at == At::LastRecord || at == At::EmptyLine) {
        return partProblem(part,
                           fmt::format("line {}: a record where the closing line is due", number));
      }
      const bool more = line.back() == ',';
      if (more) line.remove_suffix(1);
      at = more ? At::Record : At::LastRecord;
      if (auto handled = handleRecord(part, line); !handled) {
        // A crash can cut the last record short: the missing closing line says it all.
        if (!reader->lineEnded()) break;
        return partProblem(part, fmt::format("line {}: {}", number, handled.error().message));
      }
    }
    if (at != At::Closed) {
      partProblem(part, "incomplete: no closing line, its worker did not finish");
    }
  }

  Status handleRecord(size_t part, std::string_view line) {
    auto members = json_.members(line);
    if (!members) return rewrap(members.error(), "not a JSON record: " + members.error().message);
    const JsonMember* typeMember = findMember(*members, "type");
    if (typeMember == nullptr) return fail(ErrorCode::InvalidInput, "a record without a type");
    auto type = json_.text(typeMember->raw);
    if (!type || type->empty()) return fail(ErrorCode::InvalidInput, "a record without a type");

    if (isSummaryType(*type)) return addPartSummary(part, *type, *members);
    if (const auto kind = recordTypeNamed(*type); kind && isTableLevel(*kind)) {
      // Every worker checks the tables themselves alike: such a record is kept once.
      std::string identity;
      for (const auto& m : *members) {
        if (m.name == "ts") continue;
        identity.append(m.name).push_back('\0');
        identity.append(m.raw).push_back('\0');
      }
      if (!tableLevelSeen_.insert(std::move(identity)).second) return {};
    }
    writeRecord(line);
    digest_.addFinding(json_, *type, *members);
    return {};
  }

  // A summary's read_units: the units of each side, numbers of at least 0.
  Result<std::pair<double, double>> readUnits(std::string_view raw) {
    auto members = json_.members(raw);
    if (!members) return rewrap(members.error(), "read_units: " + members.error().message);
    std::optional<double> source;
    std::optional<double> target;
    for (const auto& m : *members) {
      if (m.name != "source" && m.name != "target") {
        return fail(ErrorCode::InvalidInput,
                    "read_units member " + m.name + " is not known to this program");
      }
      auto value = json_.number(m.raw);
      if (!value || !(*value >= 0) || !std::isfinite(*value)) {
        return fail(ErrorCode::InvalidInput,
                    "read_units member " + m.name + " is not a number of at least 0");
      }
      (m.name == "source" ? source : target) = *value;
    }
    if (!source || !target) {
      return fail(ErrorCode::InvalidInput, "read_units lacks source or target");
    }
    return std::pair{*source, *target};
  }

  std::string textOf(const std::vector<JsonMember>& members, std::string_view name) {
    const JsonMember* m = findMember(members, name);
    if (m == nullptr) return {};
    auto text = json_.text(m->raw);
    return text ? std::move(*text) : std::string();
  }

  Status addPartSummary(size_t part, const std::string& type,
                        const std::vector<JsonMember>& members) {
    const JsonMember* summary = findMember(members, "summary");
    if (summary == nullptr) return fail(ErrorCode::InvalidInput, type + " without summary");
    auto counts = readSummary(json_, summary->raw);
    if (!counts) return tl::unexpected(counts.error());

    const std::string table = textOf(members, "table");
    const std::string index = textOf(members, "index_name");
    std::string key = type;
    for (const auto& field : {table, textOf(members, "base"), textOf(members, "peer"), index}) {
      key.push_back('\0');
      key += field;
    }
    auto entry = std::find_if(summaries_.begin(), summaries_.end(),
                              [&](const SummaryEntry& e) { return e.key == key; });
    if (entry == summaries_.end()) {
      SummaryEntry fresh;
      fresh.type = type;
      fresh.key = std::move(key);
      fresh.description = type + " of " + table + (index.empty() ? "" : " index " + index);
      for (const auto& m : members) fresh.members.emplace_back(m.name, std::string(m.raw));
      summaries_.push_back(std::move(fresh));
      entry = summaries_.end() - 1;
    }
    if (!entry->parts.empty() && entry->parts.back() == part) {
      return fail(ErrorCode::InvalidInput, "a second " + entry->description);
    }
    entry->parts.push_back(part);
    if (counts->interrupted) {
      partProblem(part, "interrupted: its " + entry->description + " says \"interrupted\": true");
    }
    if (counts->aborted) {
      partProblem(part, "aborted: its " + entry->description + " says \"aborted\": true");
    }
    if (counts->settled) ++entry->settledParts;
    if (counts->scanMatched || counts->lookedUp) ++entry->scanCountParts;
    if (const JsonMember* units = findMember(members, "read_units")) {
      auto read = readUnits(units->raw);
      if (!read) return tl::unexpected(read.error());
      ++entry->readUnitParts;
      for (auto [side, units, sum] : {std::tuple{"source", read->first, &entry->sourceUnits},
                                      std::tuple{"target", read->second, &entry->targetUnits}}) {
        if (!sum->add(units)) {
          return fail(ErrorCode::InvalidInput,
                      fmt::format("read_units member {} brings the {} past the largest number "
                                  "a report holds",
                                  side, entry->description));
        }
      }
    }
    if (auto added = addSummary(entry->total, *counts); !added) return added;

    if (const JsonMember* ts = findMember(members, "ts")) {
      auto text = json_.text(ts->raw);
      auto instant = text ? parseReportTime(*text) : std::nullopt;
      if (entry->ts.empty() || (instant && (!entry->latest || *entry->latest < *instant))) {
        entry->ts = ts->raw;
        entry->latest = instant;
      }
    }
    return {};
  }

  // Each summary must come from every part, so that its sums cover the whole table; then it is
  // written with the latest of the parts' stamps.
  void finishSummaries() {
    for (const auto& entry : summaries_) {
      for (size_t part = 0; part < parts_.size(); ++part) {
        if (partFailed_[part]) continue;
        if (std::find(entry.parts.begin(), entry.parts.end(), part) == entry.parts.end()) {
          problems_.push_back(fmt::format("{}: no {}, which other parts have", parts_[part].path,
                                          entry.description));
        }
      }
      if (entry.settledParts != 0 && entry.settledParts != entry.parts.size()) {
        problems_.push_back(
            fmt::format("{}: the settled count is in some parts only", entry.description));
      }
      if (entry.scanCountParts != 0 && entry.scanCountParts != entry.parts.size()) {
        problems_.push_back(fmt::format(
            "{}: the scan_matched and looked_up counts are in some parts only", entry.description));
      }
      if (entry.readUnitParts != 0 && entry.readUnitParts != entry.parts.size()) {
        problems_.push_back(
            fmt::format("{}: the read units are in some parts only", entry.description));
      }
      std::string record = "{";
      for (const auto& [name, raw] : entry.members) {
        if (record.size() > 1) record.push_back(',');
        appendJsonStringHtmlSafe(record, name);
        record.push_back(':');
        if (name == "ts") {
          record += entry.ts;
        } else if (name == "summary") {
          record += encodeSummary(entry.total);
        } else if (name == "read_units") {
          record += R"({"source":)";
          entry.sourceUnits.appendTo(record);
          record += R"(,"target":)";
          entry.targetUnits.appendTo(record);
          record.push_back('}');
        } else {
          record += raw;
        }
      }
      record.push_back('}');
      writeRecord(record);
      digest_.addSummary(entry.type, entry.description, entry.total);
    }
  }

  void writeRecord(std::string_view record) {
    if (!output_) return;
    if (!std::exchange(firstRecord_, false)) output_->append(report_layout::kSeparator);
    output_->append(record);
  }

  const MergeRequest& request_;
  JsonReader json_;
  std::vector<PartHeader> parts_;  // the parts whose header could be read
  std::vector<bool> partFailed_;   // by part: a problem was found in it
  std::vector<std::string> problems_;
  std::optional<OutputFile> output_;  // none once a problem is known before writing starts
  bool firstRecord_ = true;
  std::set<std::string> tableLevelSeen_;  // table-level records written, without their ts
  std::vector<SummaryEntry> summaries_;   // in the order they were first met
  Digest digest_;
};

}  // namespace

Result<MergeOutcome> mergeReports(const MergeRequest& request) {
  return Merger(request).run();
}

}  // namespace quorlet
