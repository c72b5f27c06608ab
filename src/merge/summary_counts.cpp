#include "merge/summary_counts.h"

#include <fmt/format.h>

#include "report/record_type.h"

namespace quorlet {

bool isSummaryType(std::string_view type) {
  const auto kind = recordTypeNamed(type);
  return kind && isSummary(*kind);
}

Result<SummaryCounts> readSummary(JsonReader& json, std::string_view raw) {
  auto members = json.members(raw);
  if (!members) return rewrap(members.error(), "summary: " + members.error().message);
  SummaryCounts counts;
  bool seen[4] = {false, false, false, false};
  for (const auto& m : *members) {
    if (m.name == "interrupted" || m.name == "aborted") {
      auto flag = json.boolean(m.raw);
      if (!flag) {
        return fail(ErrorCode::InvalidInput, "summary member " + m.name + " is not true or false");
      }
      (m.name == "interrupted" ? counts.interrupted : counts.aborted) = *flag;
      continue;
    }
    int64_t* counter = nullptr;
    if (m.name == "compared") {
      counter = &counts.compared;
      seen[0] = true;
    } else if (m.name == "diff") {
      counter = &counts.diff;
      seen[1] = true;
    } else if (m.name == "missing") {
      counter = &counts.missing;
      seen[2] = true;
    } else if (m.name == "error") {
      counter = &counts.error;
      seen[3] = true;
    } else if (m.name == "settled") {
      counts.settled = 0;
      counter = &*counts.settled;
    } else if (m.name == "scan_matched") {
      counts.scanMatched = 0;
      counter = &*counts.scanMatched;
    } else if (m.name == "looked_up") {
      counts.lookedUp = 0;
      counter = &*counts.lookedUp;
    } else {
      return fail(ErrorCode::InvalidInput,
                  "summary member " + m.name + " is not known to this program");
    }
    auto value = json.integer(m.raw);
    if (!value || *value < 0) {
      return fail(ErrorCode::InvalidInput,
                  "summary member " + m.name + " is not a whole number of at least 0");
    }
    *counter = *value;
  }
  static const char* const kRequired[4] = {"compared", "diff", "missing", "error"};
  for (int i = 0; i < 4; ++i) {
    if (!seen[i]) {
      return fail(ErrorCode::InvalidInput, std::string("summary lacks ") + kRequired[i]);
    }
  }
  return counts;
}

Status addSummary(SummaryCounts& total, const SummaryCounts& part) {
  auto add = [](int64_t& sum, int64_t value) { return !__builtin_add_overflow(sum, value, &sum); };
  bool ok = add(total.compared, part.compared) && add(total.diff, part.diff) &&
            add(total.missing, part.missing) && add(total.error, part.error);
  for (auto [sum, value] :
       {std::pair{&total.settled, &part.settled}, std::pair{&total.scanMatched, &part.scanMatched},
        std::pair{&total.lookedUp, &part.lookedUp}}) {
    if (!ok || !*value) continue;
    if (!*sum) *sum = 0;
    ok = add(**sum, **value);
  }
  if (!ok) return fail(ErrorCode::InvalidInput, "summary counters too large to add up");
  return {};
}

std::string encodeSummary(const SummaryCounts& c) {
  std::string out = fmt::format(R"({{"compared":{},"diff":{},"missing":{},"error":{})", c.compared,
                                c.diff, c.missing, c.error);
  if (c.settled) fmt::format_to(std::back_inserter(out), R"(,"settled":{})", *c.settled);
  if (c.scanMatched) {
    fmt::format_to(std::back_inserter(out), R"(,"scan_matched":{})", *c.scanMatched);
  }
  if (c.lookedUp) fmt::format_to(std::back_inserter(out), R"(,"looked_up":{})", *c.lookedUp);
  out.push_back('}');
  return out;
}

}  // namespace quorlet
