#include "config/validate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/option_table.h"
#include "config/output_dir.h"
#include "support/map_environment.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;
using namespace std::string_literals;
namespace fs = std::filesystem;

// 2026-12-15 07:04:05 UTC
const auto kMorning = std::chrono::system_clock::time_point(std::chrono::seconds(1797318245));

// Settings that pass every check, as a file would write them.
RawOptions valid(const std::string& out = "out") {
  RawOptions o;
  o.set("log_level", "info"s);
  o.set("source.region", "us-east-1"s);
  o.set("source.access_key_id", "SRCKEY"s);
  o.set("source.secret_access_key", "srcsecret"s);
  o.set("source.table", "s"s);
  o.set("target.endpoint_url", "http://127.0.0.1:8000"s);
  o.set("target.access_key_id", "TGTKEY"s);
  o.set("target.secret_access_key", "tgtsecret"s);
  o.set("target.table", "t"s);
  o.set("diff_output_file", out);
  o.set("diff_output_json", "report.json"s);
  o.set("check_mode", "source"s);
  o.set("placeholder_secret_access_key", "pxoap_wjuhybs_ferjzwrg"s);
  for (const char* key : {"qps_full", "qps_full_batch_num", "scan_parallel", "check_parallel"}) {
    o.set(key, int64_t{1});
  }
  o.set("source.max_connections", int64_t{25});
  o.set("target.max_connections", int64_t{25});
  return o;
}

// What validation makes of valid(out) in an empty environment.
Settings validSettings(const std::string& out = "out") {
  Settings s;
  s.logLevel = LogLevel::Info;
  s.source.region = "us-east-1";
  s.source.accessKeyId = "SRCKEY";
  s.source.secretAccessKey = "srcsecret";
  s.source.table = "s";
  s.target.endpointUrl = "http://127.0.0.1:8000";
  s.target.accessKeyId = "TGTKEY";
  s.target.secretAccessKey = "tgtsecret";
  s.target.table = "t";
  s.diffOutputFile = out;
  s.diffOutputJson = "report.json";
  s.checkMode = CheckMode::Source;
  s.placeholderSecretAccessKey = "pxoap_wjuhybs_ferjzwrg";
  s.qpsFull = s.qpsFullBatchNum = s.scanParallel = s.checkParallel = 1;
  s.source.maxConnections = s.target.maxConnections = 25;
  return s;
}

// The file writes the key with an empty value.
void clear(RawOptions& o, std::string_view key) {
  o.set(key, std::string());
}

TEST(ValidateOptions, ChecksInOrder) {
  test::TempDir dir;
  const std::string out = dir / "out";
  struct Case {
    const char* name;
    std::function<void(RawOptions&)> change;
    std::string want;  // empty: accepted
  } cases[] = {
      {"valid", [](RawOptions&) {}, ""},
      {"no source address, nothing else either", [](RawOptions& o) { o = RawOptions{}; },
       "at least one of source.endpoint_url or source.region should be set"},
      {"no source address",
       [](RawOptions& o) {
         clear(o, "source.region");
         clear(o, "source.endpoint_url");
       },
       "at least one of source.endpoint_url or source.region should be set"},
      {"source endpoint instead of region",
       [](RawOptions& o) {
         clear(o, "source.region");
         o.set("source.endpoint_url", "http://x"s);
       },
       ""},
      {"no source key id",
       [](RawOptions& o) {
         clear(o, "source.access_key_id");
         clear(o, "target.access_key_id");
       },
       "source.access_key_id can't be empty"},
      {"no source secret, key id without colon",
       [](RawOptions& o) {
         clear(o, "source.secret_access_key");
         clear(o, "source.table");
       },
       "source.secret_access_key can't be empty when access_key_id is not in "
       "'username:password' format"},
      {"no source table",
       [](RawOptions& o) {
         clear(o, "source.table");
         clear(o, "target.region");
         clear(o, "target.endpoint_url");
       },
       "source.table can't be empty"},
      {"no target address",
       [](RawOptions& o) {
         clear(o, "target.endpoint_url");
         clear(o, "target.access_key_id");
       },
       "at least one of target.endpoint_url or target.region should be set"},
      {"no target key id",
       [](RawOptions& o) {
         clear(o, "target.access_key_id");
         clear(o, "target.table");
       },
       "target.access_key_id can't be empty"},
      {"no target table",
       [](RawOptions& o) {
         clear(o, "target.table");
         o.set("check_mode", "both"s);
       },
       "target.table can't be empty"},
      {"most I/O threads",
       [](RawOptions& o) {
         o.set("source.max_connections", int64_t{64});
         o.set("source.io_threads", int64_t{64});
         o.set("target.io_threads", int64_t{25});
       },
       ""},
      {"too many I/O threads",
       [](RawOptions& o) {
         o.set("source.max_connections", int64_t{300});
         o.set("source.io_threads", int64_t{65});
       },
       "source.io_threads[65] illegal, must be between 1 and 64"},
      {"no I/O thread", [](RawOptions& o) { o.set("target.io_threads", int64_t{0}); },
       "target.io_threads[0] illegal, must be between 1 and 64"},
      {"more I/O threads than connections",
       [](RawOptions& o) {
         o.set("target.max_connections", int64_t{3});
         o.set("target.io_threads", int64_t{4});
       },
       "target.io_threads[4] illegal, must be at most target.max_connections[3]"},
      // Each side's integers have an upper bound; 0 or less keeps the default.
      {"most connections",
       [](RawOptions& o) {
         o.set("source.max_connections", int64_t{10000});
         o.set("target.max_connections", int64_t{-1});
       },
       ""},
      {"too many connections",
       [](RawOptions& o) { o.set("target.max_connections", int64_t{10001}); },
       "target.max_connections[10001] illegal, must be at most 10000"},
      {"longest time limits",
       [](RawOptions& o) {
         o.set("source.request_timeout_ms", int64_t{2147483647});
         o.set("target.connect_timeout_ms", int64_t{2147483647});
         o.set("target.request_timeout_ms", int64_t{0});
       },
       ""},
      {"request time limit too long",
       [](RawOptions& o) { o.set("source.request_timeout_ms", int64_t{2147483648}); },
       "source.request_timeout_ms[2147483648] illegal, must be at most 2147483647"},
      {"connect time limit too long",
       [](RawOptions& o) { o.set("target.connect_timeout_ms", INT64_MAX); },
       "target.connect_timeout_ms[9223372036854775807] illegal, must be at most 2147483647"},
      {"the source's bounds before the target's",
       [](RawOptions& o) {
         o.set("target.max_connections", int64_t{10001});
         o.set("source.connect_timeout_ms", int64_t{2147483648});
       },
       "source.connect_timeout_ms[2147483648] illegal, must be at most 2147483647"},
      {"endpoint bounds before top-level ones",
       [](RawOptions& o) {
         o.set("scan_parallel", int64_t{501});
         o.set("target.max_connections", int64_t{10001});
       },
       "target.max_connections[10001] illegal, must be at most 10000"},
      // After both endpoints, the top-level ranges.
      {"retries below the range",
       [](RawOptions& o) {
         o.set("max_retries", int64_t{-1});
         clear(o, "target.table");
       },
       "target.table can't be empty"},
      // The top-level integers' upper bounds; 0 or less keeps the default (sample: 0).
      {"at the upper bounds",
       [](RawOptions& o) {
         o.set("qps_full", int64_t{1000000000});
         o.set("qps_full_batch_num", int64_t{1000000});
         o.set("sample", int64_t{1000000000000});
         o.set("scan_parallel", int64_t{500});
         o.set("check_parallel", int64_t{10000});
         o.set("max_errors", int64_t{1000000000000});
       },
       ""},
      {"below every bound",
       [](RawOptions& o) {
         o.set("qps_full", int64_t{-1});
         o.set("qps_full_batch_num", int64_t{0});
         o.set("sample", INT64_MIN);
         o.set("scan_parallel", int64_t{-500});
         o.set("check_parallel", INT64_MIN);
       },
       ""},
      {"rate too high", [](RawOptions& o) { o.set("qps_full", int64_t{1000000001}); },
       "qps_full[1000000001] illegal, must be at most 1000000000"},
      {"page limit too high", [](RawOptions& o) { o.set("qps_full_batch_num", int64_t{1000001}); },
       "qps_full_batch_num[1000001] illegal, must be at most 1000000"},
      {"sample too large", [](RawOptions& o) { o.set("sample", int64_t{1000000000001}); },
       "sample[1000000000001] illegal, must be at most 1000000000000"},
      {"too many segments", [](RawOptions& o) { o.set("scan_parallel", int64_t{20000}); },
       "scan_parallel[20000] illegal, must be at most 500"},
      {"one segment too many", [](RawOptions& o) { o.set("scan_parallel", int64_t{501}); },
       "scan_parallel[501] illegal, must be at most 500"},
      {"too many lookups in flight", [](RawOptions& o) { o.set("check_parallel", INT64_MAX); },
       "check_parallel[9223372036854775807] illegal, must be at most 10000"},
      {"one lookup too many", [](RawOptions& o) { o.set("check_parallel", int64_t{10001}); },
       "check_parallel[10001] illegal, must be at most 10000"},
      {"error limit too high", [](RawOptions& o) { o.set("max_errors", int64_t{1000000000001}); },
       "max_errors[1000000000001] illegal, must be at most 1000000000000"},
      {"the table's order",
       [](RawOptions& o) {
         o.set("check_parallel", int64_t{10001});
         o.set("scan_parallel", int64_t{501});
       },
       "scan_parallel[501] illegal, must be at most 500"},
      {"no retry", [](RawOptions& o) { o.set("max_retries", int64_t{0}); }, ""},
      {"most retries", [](RawOptions& o) { o.set("max_retries", int64_t{10}); }, ""},
      {"too many retries", [](RawOptions& o) { o.set("max_retries", int64_t{11}); },
       "max_retries[11] illegal, must be between 0 and 10"},
      {"negative retries",
       [](RawOptions& o) { o.set("max_retries", int64_t{-9223372036854775807 - 1}); },
       "max_retries[-9223372036854775808] illegal, must be between 0 and 10"},
      {"batch of one", [](RawOptions& o) { o.set("lookup_batch_size", int64_t{1}); }, ""},
      {"batch of a hundred", [](RawOptions& o) { o.set("lookup_batch_size", int64_t{100}); }, ""},
      {"batch too large", [](RawOptions& o) { o.set("lookup_batch_size", int64_t{101}); },
       "lookup_batch_size[101] illegal, must be between 1 and 100"},
      {"batch of none", [](RawOptions& o) { o.set("lookup_batch_size", int64_t{0}); },
       "lookup_batch_size[0] illegal, must be between 1 and 100"},
      {"negative batch", [](RawOptions& o) { o.set("lookup_batch_size", int64_t{-3}); },
       "lookup_batch_size[-3] illegal, must be between 1 and 100"},
      {"no error limit", [](RawOptions& o) { o.set("max_errors", int64_t{0}); }, ""},
      {"a stop at the first error", [](RawOptions& o) { o.set("max_errors", int64_t{1}); }, ""},
      {"negative error limit", [](RawOptions& o) { o.set("max_errors", int64_t{-1}); },
       "max_errors[-1] illegal, must be 0 (no limit) or more"},
      {"no recheck", [](RawOptions& o) { o.set("recheck_delay_ms", int64_t{0}); }, ""},
      {"longest recheck delay", [](RawOptions& o) { o.set("recheck_delay_ms", int64_t{3600000}); },
       ""},
      {"recheck delay too long", [](RawOptions& o) { o.set("recheck_delay_ms", int64_t{3600001}); },
       "recheck_delay_ms[3600001] illegal, must be between 0 and 3600000"},
      {"negative recheck delay", [](RawOptions& o) { o.set("recheck_delay_ms", int64_t{-1}); },
       "recheck_delay_ms[-1] illegal, must be between 0 and 3600000"},
      {"read units with a fraction", [](RawOptions& o) { o.set("source.max_read_units", 12.5); },
       ""},
      {"no read unit limit", [](RawOptions& o) { o.set("target.max_read_units", 0.0); }, ""},
      {"negative read units", [](RawOptions& o) { o.set("target.max_read_units", -0.5); },
       "target.max_read_units[-0.5] illegal, must be a number of at least 0"},
      {"read units not a number",
       [](RawOptions& o) { o.set("source.max_read_units", std::nan("")); },
       "source.max_read_units[nan] illegal, must be a number of at least 0"},
      {"endless read units", [](RawOptions& o) { o.set("source.max_read_units", HUGE_VAL); },
       "source.max_read_units[inf] illegal, must be a number of at least 0"},
      {"peer scanned", [](RawOptions& o) { o.set("peer_read", "scan"s); }, ""},
      {"peer looked up", [](RawOptions& o) { o.set("peer_read", "lookup"s); }, ""},
      {"peer read another way", [](RawOptions& o) { o.set("peer_read", "Scan"s); },
       "peer_read[Scan] illegal, must be 'lookup' or 'scan'"},
      {"peer read left empty", [](RawOptions& o) { o.set("peer_read", ""s); }, ""},
      {"peer scanned for a sample",
       [](RawOptions& o) {
         o.set("peer_read", "scan"s);
         o.set("sample", int64_t{500});
       },
       "sample[500] illegal with peer_read['scan']: a scan of the peer reads every item anyway, "
       "set one of them only"},
      {"peer scanned, no sample",
       [](RawOptions& o) {
         o.set("peer_read", "scan"s);
         o.set("sample", int64_t{-4});
       },
       ""},
      {"resume", [](RawOptions& o) { o.set("resume", true); }, ""},
      {"resume with rechecks",
       [](RawOptions& o) {
         o.set("resume", true);
         o.set("recheck_delay_ms", int64_t{500});
       },
       "resume illegal with recheck_delay_ms[500], set one of them only"},
      {"ignored names",
       [](RawOptions& o) {
         o.set("ignore_attributes", std::vector<std::string>{"ttl", "aws:rep:updatetime"});
       },
       ""},
      {"an empty ignored name",
       [](RawOptions& o) {
         o.set("ignore_attributes", std::vector<std::string>{"ttl", ""});
       },
       "ignore_attributes[] illegal, names must not be empty"},
      {"endpoints first",
       [](RawOptions& o) {
         o.set("lookup_batch_size", int64_t{0});
         clear(o, "target.table");
       },
       "target.table can't be empty"},
      {"progress auto", [](RawOptions& o) { o.set("progress", "auto"s); }, ""},
      {"progress always", [](RawOptions& o) { o.set("progress", "always"s); }, ""},
      {"progress never", [](RawOptions& o) { o.set("progress", "never"s); }, ""},
      {"progress in capitals", [](RawOptions& o) { o.set("progress", "Always"s); },
       "progress[Always] illegal, must be auto, always or never"},
      {"progress sometimes", [](RawOptions& o) { o.set("progress", "sometimes"s); },
       "progress[sometimes] illegal, must be auto, always or never"},
      {"progress empty", [](RawOptions& o) { o.set("progress", ""s); }, ""},
      // The repair file: a plain name next to the report, never a path out of the directory.
      {"no repair file", [](RawOptions& o) { o.set("repair_output", ""s); }, ""},
      {"repair file", [](RawOptions& o) { o.set("repair_output", "repair.jsonl"s); }, ""},
      {"repair file name with dots",
       [](RawOptions& o) { o.set("repair_output", "..repair..jsonl"s); }, ""},
      {"repair file above the directory", [](RawOptions& o) { o.set("repair_output", "../x"s); },
       "repair_output[../x] illegal, must be a file name inside the output directory"},
      {"repair file in a subdirectory", [](RawOptions& o) { o.set("repair_output", "sub/x"s); },
       "repair_output[sub/x] illegal, must be a file name inside the output directory"},
      {"repair file at an absolute path", [](RawOptions& o) { o.set("repair_output", "/tmp/x"s); },
       "repair_output[/tmp/x] illegal, must be a file name inside the output directory"},
      {"repair file named parent", [](RawOptions& o) { o.set("repair_output", ".."s); },
       "repair_output[..] illegal, must be a file name inside the output directory"},
      {"repair file named the directory", [](RawOptions& o) { o.set("repair_output", "."s); },
       "repair_output[.] illegal, must be a file name inside the output directory"},
      {"blank repair file", [](RawOptions& o) { o.set("repair_output", " \t "s); },
       "repair_output[ \t ] illegal, must be a file name inside the output directory"},
      {"repair file with a NUL",
       [](RawOptions& o) { o.set("repair_output", std::string("a\0b", 3)); },
       std::string("repair_output[a\0b] illegal, must be a file name inside the output directory",
                   75)},
      {"repair file over the report", [](RawOptions& o) { o.set("repair_output", "report.json"s); },
       "repair_output[report.json] illegal, must differ from diff_output_json"},
      // The report's name is a plain file name too, checked before the repair file's: a report
      // written another way, or in a subdirectory, is refused as such.
      {"repair file over the report written another way",
       [](RawOptions& o) {
         o.set("diff_output_json", ".//data.json"s);
         o.set("repair_output", "data.json"s);
       },
       "diff_output_json[.//data.json] illegal, must be a file name inside the output directory"},
      {"repair file beside a report in a subdirectory",
       [](RawOptions& o) {
         o.set("diff_output_json", "sub/report.json"s);
         o.set("repair_output", "report.json"s);
       },
       "diff_output_json[sub/report.json] illegal, must be a file name inside the output "
       "directory"},
      {"repair file with a control character",
       [](RawOptions& o) { o.set("repair_output", "repair\n.jsonl"s); },
       "repair_output[repair\n.jsonl] illegal, must be a file name inside the output directory"},
      // The names the run gives its own files: the checkpoint would take the findings with it.
      {"repair file named like the checkpoint",
       [](RawOptions& o) { o.set("repair_output", "checkpoint.json"s); },
       "repair_output[checkpoint.json] illegal, must not be a name the run uses for itself"},
      {"repair file named like the checkpoint's temporary file",
       [](RawOptions& o) { o.set("repair_output", "checkpoint.json.tmp"s); },
       "repair_output[checkpoint.json.tmp] illegal, must not be a name the run uses for itself"},
      {"repair file named like the lock",
       [](RawOptions& o) { o.set("repair_output", ".quorlet.lock"s); },
       "repair_output[.quorlet.lock] illegal, must not be a name the run uses for itself"},
      // The report: a plain file name inside the output directory, as the repair file.
      {"report name with dots", [](RawOptions& o) { o.set("diff_output_json", "..r..json"s); }, ""},
      {"report name in another letter case than the checkpoint",
       [](RawOptions& o) { o.set("diff_output_json", "Checkpoint.json"s); }, ""},
      {"report above the directory",
       [](RawOptions& o) { o.set("diff_output_json", "../important.json"s); },
       "diff_output_json[../important.json] illegal, must be a file name inside the output "
       "directory"},
      {"report at an absolute path",
       [](RawOptions& o) { o.set("diff_output_json", "/tmp/r.json"s); },
       "diff_output_json[/tmp/r.json] illegal, must be a file name inside the output directory"},
      {"report named the directory", [](RawOptions& o) { o.set("diff_output_json", "."s); },
       "diff_output_json[.] illegal, must be a file name inside the output directory"},
      {"report named parent", [](RawOptions& o) { o.set("diff_output_json", ".."s); },
       "diff_output_json[..] illegal, must be a file name inside the output directory"},
      {"blank report name", [](RawOptions& o) { o.set("diff_output_json", "  "s); },
       "diff_output_json[  ] illegal, must be a file name inside the output directory"},
      {"report name with a NUL",
       [](RawOptions& o) { o.set("diff_output_json", std::string("r\0.json", 7)); },
       "diff_output_json[r"s + '\0' +
           ".json] illegal, must be a file name inside the output directory"},
      {"report name with a delete character",
       [](RawOptions& o) { o.set("diff_output_json", "r\x7f.json"s); },
       "diff_output_json[r\x7f.json] illegal, must be a file name inside the output directory"},
      {"report named like the checkpoint",
       [](RawOptions& o) {
         o.set("resume", true);
         o.set("diff_output_json", "checkpoint.json"s);
       },
       "diff_output_json[checkpoint.json] illegal, must not be a name the run uses for itself"},
      // Refused without resume too: a later run with resume would otherwise lose the report.
      {"report named like the checkpoint's temporary file",
       [](RawOptions& o) { o.set("diff_output_json", "checkpoint.json.tmp"s); },
       "diff_output_json[checkpoint.json.tmp] illegal, must not be a name the run uses for "
       "itself"},
      {"report named like the lock",
       [](RawOptions& o) { o.set("diff_output_json", ".quorlet.lock"s); },
       "diff_output_json[.quorlet.lock] illegal, must not be a name the run uses for itself"},
      {"report checked before the repair file",
       [](RawOptions& o) {
         o.set("diff_output_json", "a/b"s);
         o.set("repair_output", "../x"s);
       },
       "diff_output_json[a/b] illegal, must be a file name inside the output directory"},
      {"endpoints before the repair file",
       [](RawOptions& o) {
         o.set("repair_output", "../x"s);
         clear(o, "target.table");
       },
       "target.table can't be empty"},
      // The check mode is checked last, after every other setting (its own values in
      // ValidateCheckMode below).
      {"check mode is looked at last",
       [](RawOptions& o) {
         o.set("check_mode", "both"s);
         o.set("resume", true);
         o.set("recheck_delay_ms", int64_t{500});
       },
       "resume illegal with recheck_delay_ms[500], set one of them only"},
  };
  for (const auto& c : cases) {
    RawOptions options = valid(out);
    c.change(options);
    auto s = validateOptions(options, test::MapEnvironment());
    EXPECT_EQ(s ? std::string() : s.error().message, c.want) << c.name;
    // These checks never touch the file system.
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

TEST(ValidateCheckMode, SourceOrTargetExactly) {
  struct Case {
    std::string mode;
    std::string want;  // empty: accepted
  } cases[] = {
      {"source", ""},
      {"target", ""},
      {"Source", "check_mode[Source] illegal, must be 'source' or 'target'"},
      {"both", "check_mode[both] illegal, must be 'source' or 'target'"},
  };
  for (const auto& c : cases) {
    RawOptions options = valid();
    options.set("check_mode", c.mode);
    auto s = validateOptions(options, test::MapEnvironment());
    EXPECT_EQ(s ? std::string() : s.error().message, c.want) << c.mode;
  }
}

// An empty text keeps the option's default, for every text option that has one, on either side:
// the same settings as when the file leaves the key out.
TEST(ValidateOptions, EmptyTextsKeepTheirDefaults) {
  int checked = 0;
  for (const Option& option : optionTable()) {
    if (option.kind != OptionKind::Text || !option.defaultValue ||
        std::get<std::string>(*option.defaultValue).empty()) {
      continue;
    }
    for (std::string_view side : kSides) {
      const std::string key = fullKey(option, side);
      RawOptions leftOut = valid();
      leftOut.erase(key);
      RawOptions empty = valid();
      empty.set(key, std::string());
      auto want = validateOptions(leftOut, test::MapEnvironment());
      auto got = validateOptions(empty, test::MapEnvironment());
      ASSERT_TRUE(want) << key << ": " << want.error().message;
      ASSERT_TRUE(got) << key << ": " << got.error().message;
      EXPECT_EQ(*got, *want) << key;
      EXPECT_EQ(readSetting(option, *got, side == kSides[1] ? 1 : 0), *option.defaultValue) << key;
      ++checked;
      if (!option.perSide) break;
    }
  }
  // log_level, the two credential sources, diff_output_file, diff_output_json, check_mode,
  // placeholder_secret_access_key, progress and peer_read.
  EXPECT_EQ(checked, 9);
}

TEST(ValidateOptions, SecretsAndEnvironmentOverrides) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    std::function<void(RawOptions&)> change;
    // Applied to validSettings(): the case's change and what validation fills in.
    std::function<void(Settings&)> expect;
  } cases[] = {
      {"every variable overrides",
       {{"SOURCE_ACCESS_KEY_ID", "ek1"},
        {"SOURCE_SECRET_ACCESS_KEY", "es1"},
        {"TARGET_ACCESS_KEY_ID", "ek2"},
        {"TARGET_SECRET_ACCESS_KEY", "es2"}},
       [](RawOptions&) {},
       [](Settings& o) {
         o.source.accessKeyId = "ek1";
         o.source.secretAccessKey = "es1";
         o.target.accessKeyId = "ek2";
         o.target.secretAccessKey = "es2";
       }},
      {"empty variables leave the configuration",
       {{"SOURCE_ACCESS_KEY_ID", ""}, {"TARGET_SECRET_ACCESS_KEY", ""}},
       [](RawOptions&) {},
       [](Settings&) {}},
      {"environment fills what the file left empty",
       {{"SOURCE_ACCESS_KEY_ID", "ek1"}, {"SOURCE_SECRET_ACCESS_KEY", "es1"}},
       [](RawOptions& o) {
         clear(o, "source.access_key_id");
         clear(o, "source.secret_access_key");
       },
       [](Settings& o) {
         o.source.accessKeyId = "ek1";
         o.source.secretAccessKey = "es1";
       }},
      {"source user:pass gets the placeholder",
       {},
       [](RawOptions& o) {
         o.set("source.access_key_id", "user:pass"s);
         clear(o, "source.secret_access_key");
       },
       [](Settings& o) {
         o.source.accessKeyId = "user:pass";
         o.source.secretAccessKey = "pxoap_wjuhybs_ferjzwrg";
       }},
      {"target without secret gets the configured placeholder",
       {},
       [](RawOptions& o) {
         clear(o, "target.secret_access_key");
         o.set("placeholder_secret_access_key", "other_placeholder"s);
       },
       [](Settings& o) {
         o.placeholderSecretAccessKey = "other_placeholder";
         o.target.secretAccessKey = "other_placeholder";
       }},
  };
  for (const auto& c : cases) {
    RawOptions options = valid();
    c.change(options);
    Settings want = validSettings();
    c.expect(want);
    auto s = validateOptions(options, test::MapEnvironment(c.env));
    ASSERT_TRUE(s) << c.name << ": " << s.error().message;
    EXPECT_TRUE(*s == want) << c.name;
  }
}

// A side on the default chain: no keys from the configuration or the SOURCE_/TARGET_ variables
// (given anyway, they are refused without repeating them), its region possibly from the chain's
// lookup, and the other side untouched.
TEST(ValidateOptions, CredentialSourceAndProfile) {
  // The side ("source", "target") on the default chain, as the file writes it ...
  const auto chain = [](RawOptions& o, const std::string& side) {
    o.set(side + ".credential_source", "default_chain"s);
    clear(o, side + ".access_key_id");
    clear(o, side + ".secret_access_key");
  };
  // ... and as validation leaves it.
  const auto chained = [](EndpointSettings& e) {
    e.credentialSource = CredentialSource::DefaultChain;
    e.accessKeyId.clear();
    e.secretAccessKey.clear();
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    std::function<void(RawOptions&)> change;
    Result<std::string> lookup;                                // what the region lookup answers
    std::string want;                                          // the error, empty when accepted
    std::function<void(Settings&)> expect = [](Settings&) {};  // applied to validSettings()
    std::vector<std::string> looked = {};  // the profiles the lookup was asked about
  } cases[] = {
      {"source, another spelling",
       {},
       [](RawOptions& o) { o.set("source.credential_source", "Default_Chain"s); },
       "x",
       "source.credential_source[Default_Chain] illegal, must be 'config' or 'default_chain'"},
      {"target, unknown source",
       {},
       [](RawOptions& o) { o.set("target.credential_source", "environment"s); },
       "x",
       "target.credential_source[environment] illegal, must be 'config' or 'default_chain'"},
      {"a profile without the chain",
       {},
       [](RawOptions& o) { o.set("source.profile", "dev"s); },
       "x",
       "source.profile[dev] illegal, must be empty unless source.credential_source is "
       "'default_chain'"},
      {"access key id with the chain",
       {},
       [&](RawOptions& o) {
         chain(o, "source");
         o.set("source.access_key_id", "AKIAZQ9"s);
       },
       "x",
       "source.access_key_id illegal, must be empty when source.credential_source is "
       "'default_chain'"},
      {"secret with the chain",
       {},
       [&](RawOptions& o) {
         chain(o, "target");
         o.set("target.secret_access_key", "zq9-secret"s);
       },
       "x",
       "target.secret_access_key illegal, must be empty when target.credential_source is "
       "'default_chain'"},
      {"session token with the chain",
       {},
       [&](RawOptions& o) {
         chain(o, "target");
         o.set("target.session_token", "zq9-token"s);
       },
       "x",
       "target.session_token illegal, must be empty when target.credential_source is "
       "'default_chain'"},
      {"override variable with the chain",
       {{"SOURCE_SECRET_ACCESS_KEY", "zq9-secret"}},
       [&](RawOptions& o) { chain(o, "source"); },
       "x",
       "SOURCE_SECRET_ACCESS_KEY illegal, must be unset when source.credential_source is "
       "'default_chain'"},
      {"chain with its region configured: no lookup, no placeholder, the other side overridden",
       {{"SOURCE_ACCESS_KEY_ID", ""}, {"TARGET_ACCESS_KEY_ID", "ek2"}},
       [&](RawOptions& o) {
         chain(o, "source");
         o.set("source.profile", "dev"s);
       },
       fail(ErrorCode::Other, "not asked"),
       "",
       [&](Settings& o) {
         chained(o.source);
         o.source.profile = "dev";
         o.target.accessKeyId = "ek2";
       }},
      {"chain region from the lookup",
       {},
       [&](RawOptions& o) {
         chain(o, "source");
         clear(o, "source.region");
         o.set("source.profile", "dev"s);
       },
       "eu-north-1",
       "",
       [&](Settings& o) {
         chained(o.source);
         o.source.region = "eu-north-1";
         o.source.profile = "dev";
       },
       {"dev"}},
      {"chain without any region but with an address",
       {},
       [&](RawOptions& o) {
         chain(o, "target");
         o.set("target.endpoint_url", "http://127.0.0.1:8000"s);
         clear(o, "target.region");
       },
       "",
       "",
       [&](Settings& o) {
         chained(o.target);
         o.target.endpointUrl = "http://127.0.0.1:8000";
         o.target.region.clear();
       },
       {""}},
      {"chain without any region or address",
       {},
       [&](RawOptions& o) {
         chain(o, "source");
         clear(o, "source.region");
         clear(o, "source.table");
       },
       "",
       "at least one of source.endpoint_url or source.region should be set",
       [](Settings&) {},
       {""}},
      {"region lookup fails",
       {},
       [&](RawOptions& o) {
         chain(o, "target");
         clear(o, "target.endpoint_url");
         o.set("target.profile", "dev"s);
       },
       fail(ErrorCode::Io, "profile dev: cannot read /h/.aws/config: Permission denied"),
       "look up target.region for the default chain failed[profile dev: cannot read "
       "/h/.aws/config: Permission denied]",
       [](Settings&) {},
       {"dev"}},
      {"chain still needs its table",
       {},
       [&](RawOptions& o) {
         chain(o, "target");
         clear(o, "target.table");
       },
       "",
       "target.table can't be empty",
       [](Settings&) {},
       {""}},
  };
  for (const auto& c : cases) {
    RawOptions options = valid();
    c.change(options);
    Settings want = validSettings();
    c.expect(want);
    std::vector<std::string> looked;
    const ChainRegionLookup lookup = [&](std::string_view, std::string_view profile) {
      looked.emplace_back(profile);
      return c.lookup;
    };
    auto s = validateOptions(options, test::MapEnvironment(c.env), lookup);
    EXPECT_EQ(s ? std::string() : s.error().message, c.want) << c.name;
    if (s) {
      EXPECT_TRUE(*s == want) << c.name;
    }
    EXPECT_EQ(looked, c.looked) << c.name;
  }
}

class OutputDirTest : public ::testing::Test {
 protected:
  std::string out() const { return dir_ / "out"; }
  std::string stamped() const { return out() + "-2026-12-15T07:04:05Z"; }

  test::ZoneGuard zone_{"UTC"};
  test::TempDir dir_;
};

void touch(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename());
  return found;
}

TEST_F(OutputDirTest, MovedAsideNameIsLocalTimeWithLiteralZ) {
  EXPECT_EQ(movedAsideName("a/out", kMorning), "a/out-2026-12-15T07:04:05Z");
  test::ZoneGuard tokyo("JST-9");
  EXPECT_EQ(movedAsideName("out", kMorning), "out-2026-12-15T16:04:05Z");
}

// Trailing slashes name the same directory; the stamp goes after its name, never inside it.
TEST_F(OutputDirTest, MovedAsideNameLeavesOutTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"out/", "out-2026-12-15T07:04:05Z"},
      {"a/out///", "a/out-2026-12-15T07:04:05Z"},
      {"/tmp/out/", "/tmp/out-2026-12-15T07:04:05Z"},
      {"/", "/-2026-12-15T07:04:05Z"},
      {"//", "/-2026-12-15T07:04:05Z"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(movedAsideName(path, kMorning), want) << path;
}

TEST_F(OutputDirTest, PathWithTrailingSlashIsMovedAsideOnTheNextRun) {
  const std::string slashed = out() + "//";
  ASSERT_TRUE(prepareOutputDir(slashed, kMorning));
  touch(out() + "/report.json", "first run");
  ASSERT_TRUE(prepareOutputDir(slashed, kMorning + std::chrono::seconds(1)));
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_EQ(test::readFile(out() + "-2026-12-15T07:04:06Z/report.json"), "first run");
}

TEST_F(OutputDirTest, CreatesMissingDirectory) {
  ASSERT_TRUE(prepareOutputDir(out(), kMorning));
  EXPECT_TRUE(fs::is_directory(out()));
  EXPECT_FALSE(fs::exists(stamped()));
  struct stat st {};
  ASSERT_EQ(::stat(out().c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

TEST_F(OutputDirTest, MovesExistingDirectoryWithItsContents) {
  fs::create_directory(out());
  touch(out() + "/report.json", "old");
  ASSERT_TRUE(prepareOutputDir(out(), kMorning));
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_EQ(test::readFile(stamped() + "/report.json"), "old");
}

TEST_F(OutputDirTest, MovesRegularFile) {
  touch(out(), "a file");
  ASSERT_TRUE(prepareOutputDir(out(), kMorning));
  EXPECT_TRUE(fs::is_directory(out()));
  EXPECT_EQ(test::readFile(stamped()), "a file");
}

TEST_F(OutputDirTest, MissingParentFailsToCreate) {
  std::string path = dir_ / "no/out";
  auto s = prepareOutputDir(path, kMorning);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "mkdir diff_output_file[" + path + "] failed[mkdir " + path +
                                   ": no such file or directory]");
}

TEST_F(OutputDirTest, DanglingSymlinkCannotBeCreatedOver) {
  fs::create_symlink(dir_.path() / "nowhere", out());
  auto s = prepareOutputDir(out(), kMorning);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "mkdir diff_output_file[" + out() + "] failed[mkdir " + out() + ": file exists]");
}

// A second run within the same second finds the time-stamped name taken. Only an empty
// directory may be replaced, and only by a directory: anything else would destroy what an
// earlier run moved aside, so the move takes the next name instead, with a counter.
TEST_F(OutputDirTest, NeverReplacesWhatIsAtTheTimeStampedName) {
  struct Case {
    const char* name;
    std::function<void(const std::string& from, const std::string& to)> make;
    bool replaced;  // the empty directory at the stamped name makes way
  } cases[] = {
      {"file over file",
       [](const std::string& from, const std::string& to) {
         touch(from, "new");
         touch(to, "earlier");
       },
       false},
      {"file over empty directory",
       [](const std::string& from, const std::string& to) {
         touch(from, "new");
         fs::create_directory(to);
       },
       false},
      {"directory over file",
       [](const std::string& from, const std::string& to) {
         fs::create_directory(from);
         touch(from + "/report.json", "new");
         touch(to, "earlier");
       },
       false},
      {"directory over full directory",
       [](const std::string& from, const std::string& to) {
         fs::create_directory(from);
         touch(from + "/report.json", "new");
         fs::create_directory(to);
         touch(to + "/report.json", "earlier");
       },
       false},
      {"directory over empty directory",
       [](const std::string& from, const std::string& to) {
         fs::create_directory(from);
         touch(from + "/report.json", "new");
         fs::create_directory(to);
       },
       true},
  };
  const std::string next = stamped() + "-1";
  for (const auto& c : cases) {
    for (const std::string& path : {out(), stamped(), next}) fs::remove_all(path);
    c.make(out(), stamped());
    const bool wasFile = fs::is_regular_file(out());
    auto s = prepareOutputDir(out(), kMorning);
    ASSERT_TRUE(s) << c.name << ": " << s.error().message;
    // Fresh, with nothing in it but the lock while the run holds it.
    EXPECT_EQ(names(out()), std::set<std::string>{".quorlet.lock"}) << c.name;
    s->release();
    EXPECT_TRUE(fs::is_directory(out()) && fs::is_empty(out())) << c.name;
    const std::string moved = c.replaced ? stamped() : next;
    EXPECT_EQ(test::readFile(wasFile ? moved : moved + "/report.json"), "new") << c.name;
    if (c.replaced) {
      EXPECT_FALSE(fs::exists(next)) << c.name;
      continue;
    }
    // What was there is left as it was.
    if (fs::is_regular_file(stamped())) {
      EXPECT_EQ(test::readFile(stamped()), "earlier") << c.name;
    } else if (!fs::is_empty(stamped())) {
      EXPECT_EQ(test::readFile(stamped() + "/report.json"), "earlier") << c.name;
    }
  }
}

// Runs started within one second each find a name of their own, in order.
TEST_F(OutputDirTest, RunsWithinOneSecondCountOnAfterTheStamp) {
  EXPECT_EQ(movedAsideName("a/out/", kMorning, 0), "a/out-2026-12-15T07:04:05Z");
  EXPECT_EQ(movedAsideName("a/out/", kMorning, 12), "a/out-2026-12-15T07:04:05Z-12");
  ASSERT_TRUE(prepareOutputDir(out(), kMorning));
  for (const char* run : {"first", "second", "third", "fourth"}) {
    touch(out() + "/report.json", run);
    auto s = prepareOutputDir(out(), kMorning);
    ASSERT_TRUE(s) << run << ": " << s.error().message;
  }
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_EQ(test::readFile(stamped() + "/report.json"), "first");
  EXPECT_EQ(test::readFile(stamped() + "-1/report.json"), "second");
  EXPECT_EQ(test::readFile(stamped() + "-2/report.json"), "third");
  EXPECT_EQ(test::readFile(stamped() + "-3/report.json"), "fourth");
}

// With every name taken, the move fails naming the last one tried; nothing is replaced.
TEST_F(OutputDirTest, GivesUpAfterTheLastCountedName) {
  touch(out(), "this run");
  for (int attempt = 0; attempt <= kMaxMoveAsideAttempts; ++attempt) {
    touch(movedAsideName(out(), kMorning, attempt), "earlier");
  }
  auto s = prepareOutputDir(out(), kMorning);
  ASSERT_FALSE(s);
  const std::string last = stamped() + "-" + std::to_string(kMaxMoveAsideAttempts);
  EXPECT_EQ(s.error().message, "diff_output_file dir[" + out() + "] rename to newFile[" + last +
                                   "] failed[rename " + out() + " " + last +
                                   ": file exists], need to be removed manually");
  EXPECT_EQ(test::readFile(out()), "this run");
  EXPECT_EQ(test::readFile(last), "earlier");
  EXPECT_FALSE(fs::exists(stamped() + "-" + std::to_string(kMaxMoveAsideAttempts + 1)));
}

// Other failures are not a name taken: no further name is tried.
TEST_F(OutputDirTest, OtherRenameFailuresEndAtTheFirstName) {
  // Fits a directory entry, but not with the stamp after it.
  const std::string path = dir_ / std::string(240, 'o');
  fs::create_directory(path);
  auto s = prepareOutputDir(path, kMorning);
  ASSERT_FALSE(s);
  const std::string first = movedAsideName(path, kMorning);
  EXPECT_EQ(s.error().message, "diff_output_file dir[" + path + "] rename to newFile[" + first +
                                   "] failed[rename " + path + " " + first +
                                   ": file name too long], need to be removed manually");
  EXPECT_TRUE(fs::is_directory(path));
}

// A checkpoint written before read units were counted has no report_read_units; it must still
// match a run that leaves the option at its default.
TEST(CheckpointSettings, ReadUnitCountingIsRecordedOnlyWhenOn) {
  Settings settings = validSettings();
  EXPECT_FALSE(checkpointSettings(settings).contains("report_read_units"));
  EXPECT_EQ(checkpointSettings(settings).at("scan_parallel"), "1");
  settings.reportReadUnits = true;
  EXPECT_EQ(checkpointSettings(settings).at("report_read_units"), "true");
}

}  // namespace
