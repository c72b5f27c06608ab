#pragma once

// Credential expiration times as the AWS services write them: ISO 8601 in UTC,
// "2026-12-16T04:00:00Z", optionally with fractional seconds ("2026-12-16T04:00:00.123Z").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorlet {

// Empty when the text is not such a time (other offsets than Z are refused too).
std::optional<std::chrono::system_clock::time_point> parseTimestamp(std::string_view text);

// "2026-12-16T04:00:00Z", whole seconds.
std::string formatTimestamp(std::chrono::system_clock::time_point time);

}  // namespace quorlet
