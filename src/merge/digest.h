#pragma once

// The short account of a merge printed for a person: counts by record type, the merged
// summaries, the attribute names that differ most often and the first findings. Its memory is
// bounded: a fixed number of finding lines and of distinct attribute names is kept.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "merge/json_reader.h"
#include "merge/summary_counts.h"

namespace quorlet {

// Not safe for concurrent use.
class Digest {
 public:
  static constexpr size_t kFindingsShown = 20;
  static constexpr size_t kNamesShown = 10;
  static constexpr size_t kNamesCounted = 10000;  // distinct names; later new ones go uncounted
  static constexpr size_t kLineBytes = 200;       // longer finding lines are cut

  // A finding record written to the merged report, given by its members.
  void addFinding(JsonReader& json, std::string_view type, const std::vector<JsonMember>& members);

  // A merged summary record of `type`; `description` names it ("table_summary of orders").
  void addSummary(std::string_view type, std::string description, const SummaryCounts& counts);

  // Finding records were written, or a summary counts differences, missing items or errors.
  bool hasFindings() const;

  // The whole account, one line per fact, each ended by a line feed.
  std::string render(size_t partCount, std::string_view output) const;

 private:
  void countNames(JsonReader& json, const std::vector<JsonMember>& members);

  std::map<std::string, int64_t, std::less<>> typeCounts_;
  std::vector<std::pair<std::string, SummaryCounts>> summaries_;
  std::map<std::string, int64_t, std::less<>> nameCounts_;
  bool namesCapped_ = false;  // a name went uncounted because kNamesCounted were reached
  std::vector<std::string> findingLines_;
  int64_t findings_ = 0;
};

// `text` fit for one terminal line: control characters escaped (\n, \t, \r, \xNN), and cut to
// at most `limit` bytes (at a character boundary, "..." added) when longer.
std::string oneLine(std::string_view text, size_t limit);

}  // namespace quorlet
