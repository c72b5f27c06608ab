#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/error.h"
#include "config/output_lock.h"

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

// How often preparing the directory starts over when another run made it first.
inline constexpr int kPrepareRounds = 4;

// Creates an empty directory at `path` and takes its lock (config/output_lock.h), moving
// whatever is there aside first under the first name of those that `now` gives (see
// movedAsideName) that is free. Never replaces anything at such a name but an empty directory.
// A directory there is moved only under its lock: `held`, taken by the caller before it looked
// inside, or taken here; another run's directory is the lock's error ("output directory[PATH]
// is in use by another run (pid N)"), and nothing is moved. The lock of what was moved aside is
// let go once it is. The fresh directory is made and locked as "PATH.quorlet-new-PID" and then
// renamed to `path` without replacing anything, so that it is never at `path` unlocked: a run
// that finds another's there is refused, and a refused or failed preparation removes its own
// again, leaving no trace.
Result<OutputLock> prepareOutputDir(const std::string& path,
                                    std::chrono::system_clock::time_point now,
                                    std::optional<OutputLock> held = std::nullopt);

}  // namespace quorlet
