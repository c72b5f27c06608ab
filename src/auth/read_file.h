#pragma once

// Whole-file reads for the shared profile files and the token files.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorlet {

// The file's content, through File. The error reads "cannot read PATH: REASON" and keeps File's
// code: NotFound when the path does not exist, Io otherwise.
Result<std::string> readWholeFile(const std::string& path);

// As readWholeFile, but a file that does not exist gives an empty optional instead of an error.
Result<std::optional<std::string>> readFileIfPresent(const std::string& path);

// The text without leading and trailing blanks and line ends, as token files are written.
std::string_view trimBlanks(std::string_view text);

// "~" or "~/..." with the home directory put in; other paths unchanged. Without a home directory
// the path stays as it is.
std::string expandHome(const std::string& path, const std::string& home);

}  // namespace quorlet
