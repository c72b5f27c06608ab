/*
 * Writes small TOML texts to a file, loads them with loadFromFile and checks the options, the
 * unknown keys or the exact error that comes back. Where validation accepts the values, they are
 * followed further: validated() fills in the required keys, and the result is compared with
 * defaults() plus the changes the case names. Where validation would refuse them, the raw options
 * are compared instead. The later tests cover mistakes in type and syntax, text refused before the
 * TOML parser runs, and paths that cannot be read.
 */
#include "config/load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/validate.h"
#include "support/map_environment.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;
using namespace std::string_literals;

namespace fs = std::filesystem;

// Each test gets an empty directory of its own.
class LoadFromFileTest : public ::testing::Test {
 protected:
  // Returns the path for loadFromFile. The name is fixed, so a second call in the same test
  // replaces the first text; load a file before writing the next one.
  std::string write(const std::string& text) {
    std::string path = dir_ / "config.toml";
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the path is returned.
    std::ofstream(path) << text;
    return path;
  }
  // Tests that expect an error build the same dir_ / "config.toml" path themselves, because the
  // message quotes it; keep the file name in step with write().
  test::TempDir dir_;
};

// The keys validation cannot do without, added where the file leaves them out, so that a file's
// values can be followed through to the validated settings.
const std::pair<const char*, const char*> kRequired[] = {
    {"source.region", "us-east-1"},
    {"source.access_key_id", "SRCKEY"},
    {"source.secret_access_key", "srcsecret"},
    {"source.table", "required-s"},
    {"target.region", "us-east-1"},
    {"target.access_key_id", "TGTKEY"},
    {"target.secret_access_key", "tgtsecret"},
    {"target.table", "required-t"},
};

// Takes its own copy of the options, so the required keys added here do not show up in the object
// the test loaded.
Result<Settings> validated(RawOptions raw) {
  for (const auto& [key, value] : kRequired) {
    // Only absent keys are filled in. A file with source.table = "a" keeps "a", and its region and
    // credentials come from kRequired.
    if (!raw.contains(key)) raw.set(key, std::string(value));
  }
  // The environment is an empty test one, so the expected settings do not depend on variables set
  // where the test runs.
  return validateOptions(raw, test::MapEnvironment());
}

// The validated settings of a file that sets nothing but the required keys.
Settings defaults() {
  // Must agree with kRequired above: the texts there reappear here as the settings they turn into.
  // Changing one without the other fails every case that is compared through validated().
  Settings o;
  o.logLevel = LogLevel::Info;
  o.source.region = "us-east-1";
  o.source.accessKeyId = "SRCKEY";
  o.source.secretAccessKey = "srcsecret";
  o.source.table = "required-s";
  o.target.region = "us-east-1";
  o.target.accessKeyId = "TGTKEY";
  o.target.secretAccessKey = "tgtsecret";
  o.target.table = "required-t";
  // From here on the values come from no key in the file. Cases with zero or negative numbers rely
  // on them: max_connections = -1 under source must end as this 25, and request_timeout_ms = 0 as
  // the 30000 below.
  o.source.maxConnections = 25;
  o.source.requestTimeoutMs = 30000;
  o.source.connectTimeoutMs = 10000;
  o.target.maxConnections = 25;
  o.target.requestTimeoutMs = 30000;
  o.target.connectTimeoutMs = 10000;
  o.qpsFull = 10000;
  o.qpsFullBatchNum = 128;
  // Zero is also what sample = -1 must turn into, so that case needs no change to these settings.
  o.sample = 0;
  o.scanParallel = 1;
  o.checkParallel = 8;
  o.diffOutputFile = "quorlet-diff";
  o.diffOutputJson = "report.json";
  o.checkMode = CheckMode::Source;
  o.placeholderSecretAccessKey = "pxoap_wjuhybs_ferjzwrg";
  return o;
}

// Keys no option has are ignored, but kept with their lines, in the file's order, so that the
// driver can warn of each; keys of another letter case are known ones.
TEST_F(LoadFromFileTest, KeysNoOptionHasAreKeptWithTheirLines) {
  auto loaded = loadFromFile(write(R"(log_level = "info"
fail_on_issue = true
QPS_FULL = 5
colour.red = 1
table = "misplaced"

[extras]
a = 1

[source]
table = "s"
Tabel = "x"
"my notes" = "n"

[source.more]
b = 2

[target]
Table = "t"
fail_on_issues = true
)"));
  ASSERT_TRUE(loaded) << loaded.error().message;
  const std::vector<UnknownKey> want = {
      {"", "fail_on_issue", 2}, {"", "colour", 4},
      {"", "table", 5},         {"", "extras", 7},
      {"source", "Tabel", 12},  {"source", "my notes", 13},
      {"source", "more", 15},   {"target", "fail_on_issues", 20},
  };
  EXPECT_EQ(loaded->unknownKeys(), want);
  // The file spells it QPS_FULL; the value is looked up under the lower-case name. Target's Table
  // is checked the same way on the next line.
  EXPECT_EQ(loaded->get("qps_full"), SettingValue(int64_t{5}));
  EXPECT_EQ(loaded->get("target.table"), SettingValue("t"s));

  // Covers the letter case of a table header as well as of keys: [Source] must be taken as source,
  // or it would be listed as unknown.
  auto known = loadFromFile(write("LOG_LEVEL = \"info\"\n[Source]\nTABLE = \"s\"\n"));
  ASSERT_TRUE(known) << known.error().message;
  EXPECT_TRUE(known->unknownKeys().empty());
}

// Each case sets either expect or written, and that choice decides how far the file is followed:
// through validation to Settings, or just to the raw options. A new case whose values validation
// refuses has to use written.
TEST_F(LoadFromFileTest, DefaultsAndMergeRules) {
  struct Case {
    const char* name;
    const char* toml;
    // Changes to the defaults in the validated settings (the required keys added first) ...
    std::function<void(Settings&)> expect;
    // ... or, where validation refuses the file's values, everything the file gives, as written.
    std::function<void(RawOptions&)> written = nullptr;
  } cases[] = {
      {"empty file", "", [](Settings&) {}},
      // Refused by validation (keys beside the default chain): the values as written.
      {"full file",
       R"(log_level = "debug"
qps_full = 300
qps_full_batch_num = 50
sample = 500
scan_parallel = 4
check_parallel = 16
diff_output_file = "out"
diff_output_json = "r.json"
check_mode = "target"
placeholder_secret_access_key = "ph"

[source]
access_key_id = "AK1"
secret_access_key = "SK1"
session_token = "T1"
region = "eu-west-1"
endpoint_url = "http://127.0.0.1:8000"
insecure_skip_verify = true
max_connections = 3
io_threads = 2
request_timeout_ms = 400
connect_timeout_ms = 500
table = "src"
credential_source = "default_chain"
profile = "dev"

[target]
access_key_id = "AK2"
secret_access_key = "SK2"
session_token = "T2"
region = "us-east-1"
endpoint_url = "https://localhost:1"
insecure_skip_verify = false
max_connections = 9223372036854775807
request_timeout_ms = 1
connect_timeout_ms = 2
table = "dst"
)",
       {},
       [](RawOptions& o) {
         // Keys are expected in lower case with the table's name in front, and values in the type
         // TOML gave them, which is why integers are spelled as int64_t and texts carry the s
         // suffix.
         o.set("log_level", "debug"s);
         o.set("qps_full", int64_t{300});
         o.set("qps_full_batch_num", int64_t{50});
         o.set("sample", int64_t{500});
         o.set("scan_parallel", int64_t{4});
         o.set("check_parallel", int64_t{16});
         o.set("diff_output_file", "out"s);
         o.set("diff_output_json", "r.json"s);
         o.set("check_mode", "target"s);
         o.set("placeholder_secret_access_key", "ph"s);
         o.set("source.access_key_id", "AK1"s);
         o.set("source.secret_access_key", "SK1"s);
         o.set("source.session_token", "T1"s);
         o.set("source.region", "eu-west-1"s);
         o.set("source.endpoint_url", "http://127.0.0.1:8000"s);
         // Booleans are kept as given on both sides: true here, and false for the target below,
         // which must be recorded and not treated as a key left out.
         o.set("source.insecure_skip_verify", true);
         o.set("source.max_connections", int64_t{3});
         o.set("source.io_threads", int64_t{2});
         o.set("source.request_timeout_ms", int64_t{400});
         o.set("source.connect_timeout_ms", int64_t{500});
         o.set("source.table", "src"s);
         o.set("source.credential_source", "default_chain"s);
         o.set("source.profile", "dev"s);
         o.set("target.access_key_id", "AK2"s);
         o.set("target.secret_access_key", "SK2"s);
         o.set("target.session_token", "T2"s);
         o.set("target.region", "us-east-1"s);
         o.set("target.endpoint_url", "https://localhost:1"s);
         o.set("target.insecure_skip_verify", false);
         // The largest 64-bit integer must arrive unclamped. One more, 9223372036854775808, is a
         // parse error, checked in FailuresNameTheStep.
         o.set("target.max_connections", int64_t{INT64_MAX});
         o.set("target.request_timeout_ms", int64_t{1});
         o.set("target.connect_timeout_ms", int64_t{2});
         o.set("target.table", "dst"s);
       }},
      {"zero and negative numbers keep defaults",
       "qps_full = 0\nqps_full_batch_num = -5\nscan_parallel = 0\ncheck_parallel = "
       "-9223372036854775808\n[source]\nmax_connections = -1\nrequest_timeout_ms = 0\n",
       [](Settings&) {}},
      {"negative sample is zero", "sample = -1", [](Settings&) {}},
      {"sample zero", "sample = 0", [](Settings&) {}},
      {"empty texts keep defaults",
       "log_level = \"\"\ncheck_mode = \"\"\ndiff_output_file = \"\"\ndiff_output_json = "
       "\"\"\nplaceholder_secret_access_key = \"\"\n[target]\ncredential_source = \"\"\n",
       [](Settings&) {}},
      // Refused by validation: as written.
      {"credential source taken as written",
       "[target]\nCredential_Source = \"Default_Chain\"\nprofile = \"\"\n",
       {},
       [](RawOptions& o) {
         // Letter case is ignored in the key and kept in the value: Credential_Source becomes
         // credential_source, while Default_Chain stays as typed.
         o.set("target.credential_source", "Default_Chain"s);
         // An empty text still counts as given, so the raw options must contain the key.
         o.set("target.profile", ""s);
       }},
      {"check mode taken as written",
       "check_mode = \"Source\"",
       {},
       [](RawOptions& o) { o.set("check_mode", "Source"s); }},
      {"empty table name",
       "[source]\ntable = \"\"",
       {},
       [](RawOptions& o) { o.set("source.table", ""s); }},
      {"unknown keys, tables and misplaced endpoint keys ignored",
       "table = \"t\"\ncolour = 3\nregion = true\n[other]\nqps_full = \"x\"\n[source]\nfoo = "
       "[1]\n",
       [](Settings&) {}},
      {"keys in another letter case", "LOG_LEVEL = \"error\"\n[SOURCE]\nTable = \"s\"\n",
       [](Settings& o) {
         // Both the key LOG_LEVEL and the header [SOURCE] differ in case from the option names;
         // losing either would leave info or required-s in place.
         o.logLevel = LogLevel::Error;
         o.source.table = "s";
       }},
      {"exact key wins over another letter case",
       "Log_Level = \"warning\"\nlog_level = \"error\"\nLOG_LEVEL = \"debug\"\n",
       [](Settings& o) { o.logLevel = LogLevel::Error; }},
      {"table settings compared, in any letter case", "Check_Table_Settings = true",
       [](Settings& o) { o.checkTableSettings = true; }},
      {"table settings not compared", "check_table_settings = false", [](Settings&) {}},
      // max_retries is taken as written, 0 and out-of-range values included: validation
      // judges them. Left out, it is 3.
      {"retries and adaptive rate", "max_retries = 0\nadaptive_rate = true\n",
       [](Settings& o) {
         // Zero is a real choice here, unlike for qps_full, where it means that the default is
         // kept.
         o.maxRetries = 0;
         o.adaptiveRate = true;
       }},
      {"retries out of range",
       "Max_Retries = -1\n",
       {},
       [](RawOptions& o) { o.set("max_retries", int64_t{-1}); }},
      {"lookups in batches, indexes as wide as the table",
       "lookup_batch_size = 100\nindex_parallel = true\n",
       [](Settings& o) {
         o.lookupBatchSize = 100;
         o.indexParallel = true;
       }},
      // Refused by validation instead of defaulted, unlike the older integer keys.
      {"zero and negative batch sizes kept for validation",
       "Lookup_Batch_Size = 0",
       {},
       [](RawOptions& o) { o.set("lookup_batch_size", int64_t{0}); }},
      {"index_parallel false", "index_parallel = false", [](Settings&) {}},
      // Kept as written, the empty text included: validation refuses what is not a mode.
      {"progress in any key case", "Progress = \"never\"",
       [](Settings& o) { o.progress = ProgressOption::Never; }},
      {"empty progress kept for validation",
       "progress = \"\"",
       {},
       [](RawOptions& o) { o.set("progress", ""s); }},
      // Taken as written: validation judges the name.
      {"repair file",
       "Repair_Output = \"../repair.jsonl\"",
       {},
       [](RawOptions& o) { o.set("repair_output", "../repair.jsonl"s); }},
      {"no repair file", "repair_output = \"\"", [](Settings&) {}},
      // The slice keys are taken as written, whatever their values: validation judges them.
      {"slice",
       "worker_count = 0\nWorker_Index = 3\ntotal_segments = -1\n",
       {},
       [](RawOptions& o) {
         // Zero, an ordinary number and a negative one side by side: all three must pass through
         // the loader unchanged.
         o.set("worker_count", int64_t{0});
         o.set("worker_index", int64_t{3});
         o.set("total_segments", int64_t{-1});
       }},
      // A negative limit is kept for validation to refuse, not read as "no limit".
      {"error limit", "max_errors = 100", [](Settings& o) { o.maxErrors = 100; }},
      {"negative error limit kept for validation",
       "MAX_ERRORS = -1",
       {},
       [](RawOptions& o) { o.set("max_errors", int64_t{-1}); }},
      {"verdict options",
       "fail_on_issues = true\nReverse_Check = true\nconsistent_read = true\n"
       "ignore_attributes = [\"aws:rep:updatetime\", \"ttl\", \"\"]\n",
       {},
       [](RawOptions& o) {
         // The file mixes spellings such as Reverse_Check, but the keys expected here are all
         // lower case.
         o.set("fail_on_issues", true);
         o.set("reverse_check", true);
         o.set("consistent_read", true);
         // the empty name is kept for validation to refuse
         o.set("ignore_attributes", std::vector<std::string>{"aws:rep:updatetime", "ttl", ""});
       }},
      // a negative delay is kept for validation to refuse
      {"recheck delay",
       "recheck_delay_ms = -5",
       {},
       [](RawOptions& o) { o.set("recheck_delay_ms", int64_t{-5}); }},
      {"no attribute ignored", "ignore_attributes = []", [](Settings&) {}},
      {"resume", "resume = true", [](Settings& o) { o.resume = true; }},
      {"dotted keys and inline tables",
       "source.table = \"a\"\ntarget = { table = \"b\", max_connections = 7 }\n",
       [](Settings& o) {
         // A dotted key and an inline table must give the same options as [source] and [target]
         // headers would. Being present, "a" and "b" also keep validated() from putting in
         // required-s and required-t.
         o.source.table = "a";
         o.target.table = "b";
         // Set for the target alone, so the source must still show its default of 25.
         o.target.maxConnections = 7;
       }},
  };
  for (const auto& c : cases) {
    auto loaded = loadFromFile(write(c.toml));
    // An ASSERT ends the whole test, so the cases after a file that fails to load are not run; the
    // EXPECT comparisons below let the loop go on.
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message;
    // An empty std::function tests as false, so this is true just for the cases that list raw
    // options.
    if (c.written) {
      RawOptions want;
      c.written(want);
      // Compares the complete sets, so an option that the loader adds, drops or renames fails the
      // case as surely as a wrong value does.
      EXPECT_TRUE(*loaded == want) << c.name;
      // These cases leave expect empty. Calling it further down would throw
      // std::bad_function_call, so they must not get that far.
      continue;
    }
    auto settings = validated(*loaded);
    ASSERT_TRUE(settings) << c.name << ": " << settings.error().message;
    // Starts from new defaults for each case, because expect changes the object it is given.
    Settings want = defaults();
    c.expect(want);
    EXPECT_TRUE(*settings == want) << c.name;
  }
}

// The counterpart of the cases above where 0 and -1 both end as 0: a positive number has to come
// through unchanged.
TEST_F(LoadFromFileTest, SampleTakenWhenPositive) {
  auto loaded = loadFromFile(write("sample = 500"));
  ASSERT_TRUE(loaded);
  auto settings = validated(*loaded);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->sample, 500);
}

TEST_F(LoadFromFileTest, FailuresNameTheStep) {
  std::string path = dir_ / "config.toml";
  struct Case {
    const char* toml;
    std::string reason;
  } cases[] = {
      {"qps_full = \"100\"", "line 1: key qps_full: expected integer but found string"},
      {"\n\nqps_full = 100.0", "line 3: key qps_full: expected integer but found float"},
      {"sample = 1e3", "line 1: key sample: expected integer but found float"},
      {"log_level = 4", "line 1: key log_level: expected string but found integer"},
      {"source = \"x\"", "line 1: key source: expected table but found string"},
      {"[[target]]\ntable = \"a\"", "line 1: key target: expected table but found array"},
      {"[source]\ninsecure_skip_verify = \"true\"",
       "line 2: key source.insecure_skip_verify: expected boolean but found string"},
      {"check_table_settings = 1",
       "line 1: key check_table_settings: expected boolean but found integer"},
      {"log_level = \"error\"\nLOG_LEVEL = 5",
       "line 2: key LOG_LEVEL: expected string but found integer"},
      {"[source]\nprofile = 1", "line 2: key source.profile: expected string but found integer"},
      {"[target]\ncredential_source = true",
       "line 2: key target.credential_source: expected string but found boolean"},
      {"max_retries = \"3\"", "line 1: key max_retries: expected integer but found string"},
      {"max_errors = \"5\"", "line 1: key max_errors: expected integer but found string"},
      {"adaptive_rate = 1", "line 1: key adaptive_rate: expected boolean but found integer"},
      {"[target]\nMax_Connections = 1.5",
       "line 2: key target.Max_Connections: expected integer but found float"},
      {"qps_full = 9223372036854775808",
       "line 1, column 31: Error while parsing decimal integer: '9223372036854775808' is not "
       "representable in 64 bits"},
      {"lookup_batch_size = \"10\"",
       "line 1: key lookup_batch_size: expected integer but found string"},
      {"[source]\nio_threads = \"2\"",
       "line 2: key source.io_threads: expected integer but found string"},
      {"repair_output = true", "line 1: key repair_output: expected string but found boolean"},
      {"\nindex_parallel = 1", "line 2: key index_parallel: expected boolean but found integer"},
      {"progress = false", "line 1: key progress: expected string but found boolean"},
      {"fail_on_issues = \"yes\"", "line 1: key fail_on_issues: expected boolean but found string"},
      {"ignore_attributes = \"ttl\"",
       "line 1: key ignore_attributes: expected array but found string"},
      {"ignore_attributes = [\n  \"ttl\",\n  3,\n]",
       "line 3: key ignore_attributes: expected array of strings but found integer"},
      {"reverse_check = 1", "line 1: key reverse_check: expected boolean but found integer"},
      {"[source]\nmax_read_units = \"50\"",
       "line 2: key source.max_read_units: expected number but found string"},
      {"report_read_units = 1",
       "line 1: key report_read_units: expected boolean but found integer"},
      {"log_level = \"info",
       "line 1, column 18: Error while parsing string: encountered end-of-file"},
  };
  for (const auto& c : cases) {
    auto loaded = loadFromFile(write(c.toml));
    // Stops here if the file loads after all, since error() may be read only from a failed result.
    ASSERT_FALSE(loaded) << c.toml;
    EXPECT_EQ(loaded.error().message, "parse config file[" + path + "] failed: " + c.reason)
        << c.toml;
  }
}

// Texts on which the TOML library has undefined behaviour (an unreachable branch of its
// whitespace test, an assertion on the first character of a table header's key) are refused
// before it sees them, naming line and column.
TEST_F(LoadFromFileTest, TextTheParserMustNotSeeIsRefused) {
  const std::string path = dir_ / "config.toml";
  const std::string headerKey =
      "Error while parsing key: expected bare key starting character or string delimiter, saw ";
  const std::string nonAscii = "unexpected non-ASCII character ";
  // Begins with the quote that closes the character named by the case, so the case itself must
  // leave that quote open.
  const std::string lineEnding =
      "' cannot follow a line-ending backslash (write it as a \\u escape)";
  struct Case {
    // Where a case ends matters as much as what it holds. A date, a blank and a 3 followed by a
    // newline are refused at column 5, where the value starts; without the newline the text is
    // left to the parser, as the next test shows.
    std::string toml;
    std::string reason;
  } cases[] = {
      {"Ю", "line 1, column 1: " + nonAscii + "'Ю' outside a string or comment"},
      {"a = 1 é\n", "line 1, column 7: " + nonAscii + "'é' outside a string or comment"},
      {"# é\nlog_level = \"é\" \u00a0\n",
       "line 2, column 17: " + nonAscii + "'\u00a0' outside a string or comment"},
      {"a = { b = 1, Ю = 2 }",
       "line 1, column 14: " + nonAscii + "'Ю' outside a string or comment"},
      {"a = [\n  1,\n  Ю ]", "line 3, column 3: " + nonAscii + "'Ю' outside a string or comment"},
      {"[\"a\" é]", "line 1, column 6: " + nonAscii + "'é' outside a string or comment"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF",
       "line 1, column 1: " + nonAscii + "'\xEF\xBB\xBF' outside a string or comment"},
      {"[&", "line 1, column 2: " + headerKey + "'&'"},
      {"a = 1\n  [[ \t=]]", "line 2, column 7: " + headerKey + "'='"},
      {"[\n", "line 1, column 2: " + headerKey + "'\\n'"},
      {"[ \x01", "line 1, column 3: " + headerKey + "'\\u0001'"},
      {"a = [\n  1,\n]\n[.a]", "line 4, column 2: " + headerKey + "'.'"},
      {"W=-\"é", "line 1, column 5: " + nonAscii + "'é' outside a string or comment"},
      // A value starting with a digit or a sign is one bare token up to a blank, whatever quotes
      // or brackets it holds.
      {"b = 1.\"é\"", "line 1, column 8: " + nonAscii + "'é' outside a string or comment"},
      {"b = [1, -2{\"Ю\"]", "line 1, column 13: " + nonAscii + "'Ю' outside a string or comment"},
      {"b = 1979-05-27T07:32:00Z.\"z@é\"]",
       "line 1, column 29: " + nonAscii + "'é' outside a string or comment"},
      {"a = [}", "line 1, column 6: Error while parsing value: could not determine value type"},
      {"a = { b = [1,\n  } ] }",
       "line 2, column 3: Error while parsing value: could not determine value type"},
      {"a=1979-05-27T:",
       "line 1, column 14: Error while parsing time: expected 2-digit hour, saw ':'"},
      {"a = [ 1979-05-27t\n]",
       "line 1, column 18: Error while parsing time: expected 2-digit hour, saw '\\n'"},
      // A date, a blank, one digit, the end of the value: the parser reads on for a time.
      {"a = 1979-05-27 3\n",
       "line 1, column 5: Error while parsing value: could not determine value type"},
      {"a = [ 1, 19_79-05-27 3]",
       "line 1, column 10: Error while parsing value: could not determine value type"},
      {"a = {  e =1978-09-27 3 \\uT:00Z, ff@ i7:",
       "line 1, column 11: Error while parsing value: could not determine value type"},
      // ... whatever else the ten characters hold, as long as the parser notes nothing but
      // digits and minus signs in them.
      {"a =1978-09-\"7 3 \\uT:00Z, ff@ i7:",
       "line 1, column 4: Error while parsing value: could not determine value type"},
      {"a = 19a8-0c-2e 3#",
       "line 1, column 5: Error while parsing value: could not determine value type"},
      {"a = \"\"\"\\Ю\"\"\"",
       "line 1, column 9: Error while parsing string: unknown escape sequence '\\Ю'"},
      {"a = \"\"\"x\\\n  Ю\"\"\"",
       "line 2, column 3: Error while parsing string: the non-ASCII character 'Ю" + lineEnding},
      {"a = \"\"\"\\  Ю\n\"\"\"",
       "line 1, column 11: Error while parsing string: the non-ASCII character 'Ю" + lineEnding},
  };
  for (const auto& c : cases) {
    auto loaded = loadFromFile(write(c.toml));
    ASSERT_FALSE(loaded) << c.toml;
    // The whole message is compared, so a text that got past the pre-check and failed in the
    // parser with other words or at another position would be noticed.
    EXPECT_EQ(loaded.error().message, "parse config file[" + path + "] failed: " + c.reason)
        << c.toml;
  }
}

// Non-ASCII text where TOML allows it, and brackets that open no table header, pass the
// pre-check untouched; other mistakes keep the parser's own message.
TEST_F(LoadFromFileTest, PrecheckLeavesEverythingElseToTheParser) {
  // Each text comes close to one refused above: non-ASCII letters inside strings, quoted keys or
  // comments, a bracket that opens a nested array, a date followed by a full time. They guard
  // against a pre-check that loses track of where a string or a value ends.
  const char* loads[] = {
      "\xEF\xBB\xBFlog_level = \"info\"",
      "# Überprüfung: ünïcödé\nlog_level = \"é\" # ç\n",
      "\"ключ\" = 1\n[\"таблица\".'ü']\nx = 'Ю'\n",
      "a = \"\"\"Ю\\\n  ASCII first, then Ю\"\"\"\n",
      "a = \"\"\"\n\"\"Ю\"\"\"\"\"\n",
      "a = '''\nЮ''''\n",
      "a = [\n  [1, 2],\n  [\"Ю\"],\n]\n[source]\ntable = \"t\"\n",
      "a = { b = [ 1, 2 ] }\n[[c]]\n[ d ]\n",
      "k1T = 1979-05-27T07:32:00Z\nk2t = [1979-05-27t07:32:00, { x2T = 1 }]\n",
      "a = [1, \"é\"]\nb = -1 # \"é\"\nc = { d = -1, \"é\" = 2 }\n",
      "a = 1979-05-27 07:32:00\nb = [1979-05-27 07:32:00Z, 1979-05-27]\n",
  };
  // Success is all that counts here. Most of the keys belong to no option, which does not make
  // loading fail.
  for (const char* toml : loads) EXPECT_TRUE(loadFromFile(write(toml))) << toml;

  const std::string path = dir_ / "config.toml";
  struct Case {
    std::string toml;
    // The parser's own wording and position, so these texts depend on the TOML library and may
    // need adjusting when it changes.
    std::string reason;
  } cases[] = {
      {"a = \"x\nЮ",
       "line 1, column 7: Error while parsing string: unescaped control characters other than TAB "
       "(U+0009) are explicitly prohibited"},
      {"a = \"\"\"x\"\"\" [&",
       "line 1, column 13: Error while parsing key-value pair: expected a comment or whitespace, "
       "saw '['"},
      {"[ [&",
       "line 1, column 3: Error while parsing table header: [[array-of-table]] brackets "
       "must be contiguous (i.e. [ [ this ] ] is prohibited)"},
      {"a = 1\n\xC3 Ю", "line 1, column 6: Encountered invalid utf-8 sequence"},
      {"a = 1e79-05-27 3\n",
       "line 1, column 9: Error while parsing floating-point: expected exponent digit, saw '-'"},
      {"a = 0x79-05-27 3\n",
       "line 1, column 9: Error while parsing hexadecimal integer: expected digit, saw '-'"},
      {"a = 1979-05-27 34\n",
       "line 1, column 5: Error while parsing value: could not determine value type"},
      {"a = 1979-05-27 3",
       "line 1, column 16: Error while parsing key-value pair: expected a comment or whitespace, "
       "saw '3'"},
  };
  for (const auto& c : cases) {
    auto loaded = loadFromFile(write(c.toml));
    // Texts here must still fail; leaving them to the parser does not mean accepting them.
    ASSERT_FALSE(loaded) << c.toml;
    EXPECT_EQ(loaded.error().message, "parse config file[" + path + "] failed: " + c.reason)
        << c.toml;
  }
}

// Tells apart the two steps that can fail. A missing file and an empty path stop at opening, while
// a directory gets past that and fails on reading, so its message starts with "parse config file"
// and not "open config file".
TEST_F(LoadFromFileTest, UnopenableAndUnreadablePaths) {
  // Just a name: nothing creates this file, and the directory is new for the test.
  std::string missing = dir_ / "missing.toml";
  const std::string dir = dir_.path().string();
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {missing,
       "open config file[" + missing + "] failed: open " + missing + ": no such file or directory"},
      {"", "open config file[] failed: open : no such file or directory"},
      {dir, "parse config file[" + dir + "] failed: read " + dir + ": is a directory"},
  };
  for (const auto& c : cases) {
    // Called with the path directly, since write() would create a readable file.
    auto loaded = loadFromFile(c.path);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_EQ(loaded.error().message, c.want);
  }
}

}  // namespace
