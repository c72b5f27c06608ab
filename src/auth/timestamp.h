#pragma once

// Credential expiration times in any RFC 3339 form: the services write UTC,
// "2026-12-16T04:00:00Z", optionally with fractional seconds ("2026-12-16T04:00:00.123Z"); helper
// programs also write offsets ("2026-12-16T04:00:00+00:00", as `aws configure
// export-credentials` does) and a blank instead of the "T".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorlet {

// Empty when the text is not such a time.
std::optional<std::chrono::system_clock::time_point> parseTimestamp(std::string_view text);

// "2026-12-16T04:00:00Z", whole seconds.
std::string formatTimestamp(std::chrono::system_clock::time_point time);

}  // namespace quorlet
