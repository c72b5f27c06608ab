// The warning for a key no option has: which known keys it names, and its text.

#include "config/unknown_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quorlet;

TEST(UnknownKeys, NamesTheKnownKeysThatAreClose) {
  struct Case {
    const char* side;
    const char* name;
    std::vector<std::string> want;
  } cases[] = {
      // A letter too few, wrong, too many, two swapped; in any letter case.
      {"", "fail_on_issue", {"fail_on_issues"}},
      {"", "reverse_chek", {"reverse_check"}},
      {"", "FAIL_ON_ISSUE", {"fail_on_issues"}},
      {"", "sampel", {"sample"}},
      {"", "qps_fulll", {"qps_full"}},
      {"", "rezume", {"resume"}},
      {"", "dif_output_fille", {"diff_output_file"}},
      {"source", "tabel", {"source.table"}},
      {"target", "regoin", {"target.region"}},
      {"SOURCE", "Endpoint_Url2", {"source.endpoint_url"}},
      // Short keys allow fewer edits: one per three letters.
      {"source", "tbl", {}},
      {"", "samp", {}},
      {"", "sorce", {"source"}},
      {"", "ab", {}},
      // Three edits are too many whatever the length.
      {"", "max_retry", {}},
      {"", "fail_on_iss", {}},
      // A word more or less at either end.
      {"source", "request_timeout", {"source.request_timeout_ms"}},
      {"", "retries", {"max_retries"}},
      {"", "diff_output", {"diff_output_file", "diff_output_json"}},
      {"", "parallel", {"scan_parallel", "check_parallel", "index_parallel"}},
      {"", "check", {"check_parallel", "check_mode", "reverse_check"}},
      {"", "max_retries_count", {"max_retries"}},
      {"", "table_settings", {"check_table_settings"}},
      // Table names are close by their letters only.
      {"", "source_tables", {}},
      // Written in the wrong place: exact first.
      {"", "table", {"source.table", "target.table"}},
      {"", "Region", {"source.region", "target.region"}},
      {"", "source_table", {"source.table"}},
      {"", "target_endpoint_url", {"target.endpoint_url"}},
      {"target", "fail_on_issues", {"fail_on_issues"}},
      {"source", "qps_full", {"qps_full"}},
      // Nothing near.
      {"", "colour", {}},
      {"", "extras", {}},
      {"source", "foo", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(similarKeys({c.side, c.name, 1}), c.want) << c.side << "." << c.name;
  }
}

TEST(UnknownKeys, WarningNamesKeyLineAndSuggestions) {
  struct Case {
    UnknownKey key;
    std::string want;
  } cases[] = {
      {{"", "fail_on_issue", 3},
       "unknown key fail_on_issue (line 3) ignored; did you mean fail_on_issues?"},
      {{"", "colour", 12}, "unknown key colour (line 12) ignored"},
      {{"source", "tabel", 9},
       "unknown key source.tabel (line 9) ignored; did you mean source.table?"},
      {{"", "table", 1},
       "unknown key table (line 1) ignored; did you mean source.table or target.table?"},
      {{"", "parallel", 2},
       "unknown key parallel (line 2) ignored; did you mean scan_parallel, check_parallel or "
       "index_parallel?"},
      {{"target", "fail_on_issues", 20},
       "unknown key target.fail_on_issues (line 20) ignored; did you mean the top-level "
       "fail_on_issues?"},
      // Keys that are not bare TOML keys are shown quoted, escaped.
      {{"", "fail on issues", 4},
       "unknown key \"fail on issues\" (line 4) ignored; did you mean fail_on_issues?"},
      {{"", "my notes", 4}, "unknown key \"my notes\" (line 4) ignored"},
      {{"", "a\nb", 5}, "unknown key \"a\\nb\" (line 5) ignored"},
      {{"", "", 6}, "unknown key \"\" (line 6) ignored"},
      {{"Source", "x.y", 7}, "unknown key Source.\"x.y\" (line 7) ignored"},
  };
  for (const auto& c : cases) EXPECT_EQ(unknownKeyWarning(c.key), c.want) << c.key.name;
}

}  // namespace
