#pragma once

// A look at a configuration file's text before the TOML parser sees it.
//
// The TOML library (toml++ 3.3.0) has undefined behaviour on some inputs: its whitespace test
// reaches an unreachable-code branch for many non-ASCII characters (U+00A1..U+0499 among them),
// which it asks about outside strings and in a few places inside multi-line basic strings; a
// table header whose key starts with neither a bare-key character nor a quote ("[&") breaks one
// of its assertions, as does a date followed by a blank and a single digit ("1979-05-27 3,"). No
// valid TOML needs non-ASCII text outside strings and comments, so such text is refused here,
// with its line and column, as are the other cases.

#include <string_view>

#include "common/error.h"

namespace quorlet {

// Fails with "line L, column C: <reason>" (1-based, columns in characters) at the first place the
// parser must not be shown. Succeeds for every other text, including texts with other syntax
// errors, which the parser reports itself. Scanning stops at the first byte that is not valid
// UTF-8: the parser reads no further either.
Status precheckToml(std::string_view text);

}  // namespace quorlet
