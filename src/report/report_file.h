#pragma once

// File-system steps of opening the report.

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorlet {

// Creates `dir` and every missing parent (0777 before the umask); an existing directory is no
// error. The error reads "mkdir <path>: <reason>" for the level that failed.
Status makeDirAll(const std::string& dir);

// `dir` and `name` joined by one "/" and cleaned lexically: repeated separators, "." elements and
// ".." elements (with the element before them) removed, so "dir/./a//b/../c" becomes "dir/a/c".
std::string joinClean(std::string_view dir, std::string_view name);

}  // namespace quorlet
