#pragma once

#include <ctime>
#include <string>

namespace quorlet {

// The local time of an instant as the report writes it: 2024-05-06T07:08:09.25+02:00, the
// fraction without trailing zeros (left out when zero) and Z when the zone's offset is zero.
std::string formatReportTime(std::time_t seconds, long nanoseconds);

// The current time in that form.
std::string reportNow();

}  // namespace quorlet
