#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/run_options.h"

namespace quorlet {

// Lays the TOML file at `path` over the built-in defaults. Keys are matched exactly, then
// case-insensitively; unknown keys are ignored; a value of the wrong type is an error naming its
// line and key.
Result<RunOptions> loadFromFile(const std::string& path);

// The same for the file's text; an error is the reason alone ("line 3, column 7: ...").
Result<RunOptions> loadFromText(std::string_view text);

}  // namespace quorlet
