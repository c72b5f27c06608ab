/*
 * Formats a time point in the process's local time zone through one shared strftime helper.
 */
#include "log/clock_text.h"

#include <ctime>

namespace quorlet::logging {
namespace {

std::string localText(std::chrono::system_clock::time_point t, const char* format) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm parts{};
  // Fills our own struct; localtime would share a static one between logging threads.
  localtime_r(&seconds, &parts);
  char buffer[64];
  // Returns 0 when the text does not fit, which gives an empty string.
  size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, n);
}

}  // namespace

std::string localClock(std::chrono::system_clock::time_point t) {
  return localText(t, "%H:%M:%S");
}

std::string localClockZone(std::chrono::system_clock::time_point t) {
  return localText(t, "%H:%M:%S %Z");
}

std::string localDate(std::chrono::system_clock::time_point t) {
  return localText(t, "%Y/%m/%d");
}

}  // namespace quorlet::logging
