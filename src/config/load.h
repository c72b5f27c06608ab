#pragma once

#include <string>

#include "common/error.h"
#include "config/run_options.h"

namespace quorlet {

// Lays the TOML file at `path` over the built-in defaults. Keys are matched exactly, then
// case-insensitively; unknown keys are ignored; a value of the wrong type is an error naming its
// line and key.
Result<RunOptions> loadFromFile(const std::string& path);

}  // namespace quorlet
