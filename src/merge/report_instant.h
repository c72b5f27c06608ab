#pragma once

// Instants read back from the report's time stamps, so that stamps written in different time
// zones (workers on different machines) can be ordered.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorlet {

struct ReportInstant {
  int64_t seconds = 0;  // since the Unix epoch, UTC
  int64_t nanoseconds = 0;
  auto operator<=>(const ReportInstant&) const = default;
};

// Reads a time in the report's form: 2024-05-06T07:08:09.25+02:00, the fraction optional, Z or
// an offset. Nothing for any other text.
std::optional<ReportInstant> parseReportTime(std::string_view text);

}  // namespace quorlet
