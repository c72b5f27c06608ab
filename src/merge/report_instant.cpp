#include "merge/report_instant.h"

#include <ctime>

namespace quorlet {
namespace {

// Reads exactly `count` digits at `at`, advancing it.
std::optional<int> digits(std::string_view text, size_t& at, size_t count) {
  if (text.size() - at < count) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<ReportInstant> parseReportTime(std::string_view text) {
  size_t at = 0;
  std::tm tm{};
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || !expect(text, at, 'T')) return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }

  int64_t nanoseconds = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int64_t scale = 100000000;
    size_t count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (count++ == 9) return std::nullopt;
      nanoseconds += (text[at++] - '0') * scale;
      scale /= 10;
    }
    if (count == 0) return std::nullopt;
  }

  int64_t offset = 0;
  if (expect(text, at, 'Z')) {
    offset = 0;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    auto hours = digits(text, at, 2);
    if (!hours || !expect(text, at, ':')) return std::nullopt;
    auto minutes = digits(text, at, 2);
    if (!minutes || *minutes > 59) return std::nullopt;
    offset = sign * (*hours * 3600 + *minutes * 60);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  const std::time_t utc = ::timegm(&tm);
  return ReportInstant{static_cast<int64_t>(utc) - offset, nanoseconds};
}

}  // namespace quorlet
