#include "report/report_time.h"

#include <fmt/format.h>

#include <cstdlib>

namespace quorlet {

std::string formatReportTime(std::time_t seconds, long nanoseconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanoseconds > 0) {
    std::string fraction = fmt::format(".{:09}", nanoseconds);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out.push_back('Z');
  } else {
    long a = std::labs(offset);
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", offset < 0 ? '-' : '+', a / 3600,
                   a / 60 % 60);
  }
  return out;
}

std::string reportNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return formatReportTime(now.tv_sec, now.tv_nsec);
}

}  // namespace quorlet
