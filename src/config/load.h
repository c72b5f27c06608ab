#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/raw_options.h"

namespace quorlet {

// Reads the TOML file at `path` as written: every option of the table (config/option_table.h)
// that the file sets. Keys are matched exactly, then case-insensitively; unknown keys are
// ignored but kept, with their lines, as the RawOptions' unknownKeys; a value of the wrong type is
// an error naming its line and key. The error reads "open config file[PATH] failed: ..." (code
// NotFound for a missing file) or "parse config file[PATH] failed: ..." (code InvalidInput for a
// file that is not what it should be).
Result<RawOptions> loadFromFile(const std::string& path);

// The same for the file's text; an error is the reason alone ("line 3, column 7: ...").
Result<RawOptions> loadFromText(std::string_view text);

}  // namespace quorlet
