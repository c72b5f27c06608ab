#pragma once

#include <chrono>
#include <string>

#include "common/error.h"

// Applies the credential overrides of the environment to Opts, refuses settings an endpoint
// cannot work without, fills empty secret access keys with the placeholder where allowed,
// prepares an empty output directory and checks the check mode, in that order. The first
// failure ends it; its text is the message the driver prints.
Status sanitizeOptions();

// The name an existing output path is moved to: "PATH-2024-05-01T13:45:10Z" in local time
// (the Z is a fixed letter).
std::string movedAsideName(const std::string& path, std::chrono::system_clock::time_point now);

// Creates an empty directory at `path`, moving whatever is there aside first under the name
// that `now` gives.
Status prepareOutputDir(const std::string& path, std::chrono::system_clock::time_point now);
