#pragma once

#include <chrono>
#include <string>

namespace quorlet::logging {

// Local-time texts of the log lines.
std::string localClock(std::chrono::system_clock::time_point t);      // "15:04:05"
std::string localClockZone(std::chrono::system_clock::time_point t);  // "15:04:05 UTC"
std::string localDate(std::chrono::system_clock::time_point t);       // "2026/12/15"

}  // namespace quorlet::logging
