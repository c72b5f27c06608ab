#pragma once

#include <chrono>
#include <string>

#include "common/error.h"

namespace quorlet {

// The name an existing output path is moved to: "PATH-2024-05-01T13:45:10Z" in local time
// (the Z is a fixed letter), PATH without its trailing slashes ("/" alone stays "/").
std::string movedAsideName(const std::string& path, std::chrono::system_clock::time_point now);

// The name of the `attempt`-th try: the one above for 0, then "PATH-2024-05-01T13:45:10Z-1",
// "-2", ...
std::string movedAsideName(const std::string& path, std::chrono::system_clock::time_point now,
                           int attempt);

// How many names after the first a move-aside tries before it gives up.
inline constexpr int kMaxMoveAsideAttempts = 1000;

// Creates an empty directory at `path`, moving whatever is there aside first under the first
// name of those that `now` gives (see movedAsideName) that is free. Never replaces anything at
// such a name but an empty directory.
Status prepareOutputDir(const std::string& path, std::chrono::system_clock::time_point now);

}  // namespace quorlet
