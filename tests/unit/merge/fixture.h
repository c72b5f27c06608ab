/*
 * Builds reports as plain text: the record helpers each return one JSON object, a test puts them
 * into PartSpec::records, and reportText joins them between a meta header and the ending chosen by
 * `end`. Nothing is escaped or checked on the way, so a test can also build reports that are cut
 * short or contradict each other.
 */
#pragma once

// Small worker reports written the way the report writer lays them out, for the merge tests.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorlet::test {

// One worker's report.
struct PartSpec {
  int64_t index = 0;
  int64_t count = 2;  // 1: an unsliced report, whose meta has no worker members
  std::vector<std::string> records;
  std::string start = "2026-12-15T10:00:00Z";
  // Has no comma at either end: reportText writes the one before it, and the worker members bring
  // their own.
  std::string metaOverride;  // replaces the members from check_mode to target_table when set
  // AfterRecord stops right behind the last record, without a newline; AfterSeparator adds the
  // comma and newline that announce another record.
  enum class End { Closed, AfterRecord, AfterSeparator } end = End::Closed;
};

inline std::string metaMiddle() {
  return R"("check_mode":"source","sample":0,"scan_parallel":2,"check_parallel":8,)"
         R"("qps_full":10000,"qps_full_batch_num":128,"source_table":"orders",)"
         R"("target_table":"orders_copy")";
}

inline std::string reportText(const PartSpec& p) {
  std::string text = R"({"meta":{"schema_version":"1","start_time":")" + p.start + "\"," +
                     (p.metaOverride.empty() ? metaMiddle() : p.metaOverride);
  // total_segments follows count, so parts that differ in worker_count differ in both members: 2
  // gives 4, 3 gives 6.
  if (p.count > 1) {
    text += fmt::format(R"(,"worker_count":{},"worker_index":{},"total_segments":{})", p.count,
                        p.index, 2 * p.count);
  }
  text += "},\"records\":[\n";
  for (size_t i = 0; i < p.records.size(); ++i) {
    if (i) text += ",\n";
    text += p.records[i];
  }
  switch (p.end) {
    case PartSpec::End::Closed:
      text += "\n]}\n";
      break;
    case PartSpec::End::AfterRecord:
      break;
    case PartSpec::End::AfterSeparator:
      text += ",\n";
      break;
  }
  return text;
}

// A summary record; `extra` goes inside the summary object after the four counters.
inline std::string summary(const std::string& type, int64_t compared, int64_t diff, int64_t missing,
                           int64_t error, const std::string& ts, const std::string& index = "",
                           const std::string& extra = "") {
  // `extra` must bring its own leading comma, as in `,"settled":1`, since it follows the error
  // counter directly.
  return fmt::format(
      R"({{"ts":"{}","type":"{}","table":"orders","base":"source","peer":"target",{})"
      R"("summary":{{"compared":{},"diff":{},"missing":{},"error":{}{}}}}})",
      ts, type, index.empty() ? "" : R"("index_name":")" + index + "\",", compared, diff, missing,
      error, extra);
}

inline std::string tableSummary(int64_t compared, int64_t diff = 0, int64_t missing = 0,
                                int64_t error = 0, const std::string& ts = "2026-12-15T10:05:00Z",
                                const std::string& extra = "") {
  return summary("table_summary", compared, diff, missing, error, ts, "", extra);
}

// Both items are JSON objects pasted in as they are. cmpDiff lands inside a JSON string, so quotes
// in it must already be escaped.
inline std::string itemDiff(int id, const std::string& base, const std::string& peer,
                            const std::string& cmpDiff) {
  return fmt::format(
      R"({{"ts":"2026-12-15T10:01:00.5Z","type":"item_diff","table":"orders","base":"source",)"
      R"("peer":"target","key":{{"id":{}}},"base_item":{},"peer_item":{},"cmp_diff":"{}"}})",
      id, base, peer, cmpDiff);
}

inline std::string missingInPeer(int id) {
  return fmt::format(
      R"({{"ts":"2026-12-15T10:01:01Z","type":"item_missing_in_peer","table":"orders",)"
      R"("base":"source","peer":"target","missing_in":"target","key":{{"id":{}}},)"
      R"("base_item":{{"id":{}}},"missing":"peer dynamodb item not found"}})",
      id, id);
}

}  // namespace quorlet::test
