#pragma once

// The warning for a key of the file that no option has (config/raw_options.h): a misspelt key is
// ignored like any unknown one, so that a file written for another version still loads, and this
// says so, naming the known keys it resembles, so that a typo in fail_on_issues does not pass a
// check unnoticed. Plain functions of the option table (config/option_table.h).

#include <string>
#include <string_view>
#include <vector>

#include "config/raw_options.h"

namespace quorlet {

// The known keys (full names: "fail_on_issues", "source.table") that `key` most likely meant,
// best first, at most three:
//   - the key written in the wrong place: a per-side key at the top level ("table": source.table
//     and target.table; "source_table": source.table), a top-level key inside [source] or
//     [target];
//   - a key of its own place that differs (in any letter case) by at most two edits (an edit
//     being a letter added, dropped, changed, or two neighbours swapped), and by at most one for
//     every three letters of the key, or by one word (between underscores) more or less at
//     either end ("request_timeout": request_timeout_ms).
// None when no key is that close.
std::vector<std::string> similarKeys(const UnknownKey& key);

// "unknown key fail_on_issue (line 3) ignored; did you mean fail_on_issues?", the key as its
// full name (in double quotes, escaped, when it is not a bare TOML key), the suggestions of
// similarKeys when there are any ("did you mean the top-level sample?" for a top-level key
// written inside a table).
std::string unknownKeyWarning(const UnknownKey& key);

}  // namespace quorlet
