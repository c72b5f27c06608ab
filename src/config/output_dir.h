#pragma once

#include <chrono>
#include <string>

#include "common/error.h"

namespace quorlet {

// The name an existing output path is moved to: "PATH-2024-05-01T13:45:10Z" in local time
// (the Z is a fixed letter), PATH without its trailing slashes ("/" alone stays "/").
std::string movedAsideName(const std::string& path, std::chrono::system_clock::time_point now);

// Creates an empty directory at `path`, moving whatever is there aside first under the name
// that `now` gives. Never replaces anything at that name but an empty directory.
Status prepareOutputDir(const std::string& path, std::chrono::system_clock::time_point now);

}  // namespace quorlet
