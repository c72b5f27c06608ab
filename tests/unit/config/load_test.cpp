#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "config/options.h"

namespace {

namespace fs = std::filesystem;

// Each test gets an empty directory of its own and a cleared Opts.
class LoadFromFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "quorlet_load_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    Opts = Options{};
  }
  void TearDown() override {
    fs::remove_all(dir_);
    Opts = Options{};
  }
  std::string write(const std::string& text) {
    std::string path = (dir_ / "config.toml").string();
    std::ofstream(path) << text;
    return path;
  }
  fs::path dir_;
};

Options defaults() {
  Options o;
  o.LogLevel = "info";
  o.SourceMaxConnections = 25;
  o.SourceRequestTimeoutMs = 30000;
  o.SourceConnectTimeoutMs = 10000;
  o.TargetMaxConnections = 25;
  o.TargetRequestTimeoutMs = 30000;
  o.TargetConnectTimeoutMs = 10000;
  o.QpsFull = 10000;
  o.QpsFullBatchNum = 128;
  o.Sample = 0;
  o.ScanParallel = 1;
  o.CheckParallel = 8;
  o.DiffOutputFile = "quorlet-diff";
  o.DiffOutputJSON = "report.json";
  o.CheckMode = "source";
  o.PlaceholderSecretAccessKey = "pxoap_wjuhybs_ferjzwrg";
  return o;
}

TEST_F(LoadFromFileTest, DefaultsAndMergeRules) {
  struct Case {
    const char* name;
    const char* toml;
    std::function<void(Options&)> expect;  // changes to the defaults
  } cases[] = {
      {"empty file", "", [](Options&) {}},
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
request_timeout_ms = 400
connect_timeout_ms = 500
table = "src"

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
       [](Options& o) {
         o.LogLevel = "debug";
         o.QpsFull = 300;
         o.QpsFullBatchNum = 50;
         o.Sample = 500;
         o.ScanParallel = 4;
         o.CheckParallel = 16;
         o.DiffOutputFile = "out";
         o.DiffOutputJSON = "r.json";
         o.CheckMode = "target";
         o.PlaceholderSecretAccessKey = "ph";
         o.SourceAccessKeyID = "AK1";
         o.SourceSecretAccessKey = "SK1";
         o.SourceSessionToken = "T1";
         o.SourceRegion = "eu-west-1";
         o.SourceEndpointUrl = "http://127.0.0.1:8000";
         o.SourceInsecureSkipVerify = true;
         o.SourceMaxConnections = 3;
         o.SourceRequestTimeoutMs = 400;
         o.SourceConnectTimeoutMs = 500;
         o.SourceTable = "src";
         o.TargetAccessKeyID = "AK2";
         o.TargetSecretAccessKey = "SK2";
         o.TargetSessionToken = "T2";
         o.TargetRegion = "us-east-1";
         o.TargetEndpointUrl = "https://localhost:1";
         o.TargetMaxConnections = INT64_MAX;
         o.TargetRequestTimeoutMs = 1;
         o.TargetConnectTimeoutMs = 2;
         o.TargetTable = "dst";
       }},
      {"zero and negative numbers keep defaults",
       "qps_full = 0\nqps_full_batch_num = -5\nscan_parallel = 0\ncheck_parallel = "
       "-9223372036854775808\n[source]\nmax_connections = -1\nrequest_timeout_ms = 0\n",
       [](Options&) {}},
      {"negative sample is zero", "sample = -1", [](Options&) {}},
      {"sample zero", "sample = 0", [](Options&) {}},
      {"empty texts keep defaults",
       "log_level = \"\"\ncheck_mode = \"\"\ndiff_output_file = \"\"\ndiff_output_json = "
       "\"\"\nplaceholder_secret_access_key = \"\"\n",
       [](Options&) {}},
      {"check mode taken as written", "check_mode = \"Source\"",
       [](Options& o) { o.CheckMode = "Source"; }},
      {"empty table name", "[source]\ntable = \"\"", [](Options&) {}},
      {"unknown keys, tables and misplaced endpoint keys ignored",
       "table = \"t\"\ncolour = 3\nregion = true\n[other]\nqps_full = \"x\"\n[source]\nfoo = "
       "[1]\n",
       [](Options&) {}},
      {"keys in another letter case", "LOG_LEVEL = \"error\"\n[SOURCE]\nTable = \"s\"\n",
       [](Options& o) {
         o.LogLevel = "error";
         o.SourceTable = "s";
       }},
      {"exact key wins over another letter case",
       "Log_Level = \"warning\"\nlog_level = \"error\"\nLOG_LEVEL = \"debug\"\n",
       [](Options& o) { o.LogLevel = "error"; }},
      {"dotted keys and inline tables",
       "source.table = \"a\"\ntarget = { table = \"b\", max_connections = 7 }\n",
       [](Options& o) {
         o.SourceTable = "a";
         o.TargetTable = "b";
         o.TargetMaxConnections = 7;
       }},
  };
  for (const auto& c : cases) {
    Opts = Options{};
    Status s = LoadFromFile(write(c.toml));
    ASSERT_TRUE(s) << c.name << ": " << s.error().message;
    Options want = defaults();
    c.expect(want);
    EXPECT_TRUE(Opts == want) << c.name;
  }
}

TEST_F(LoadFromFileTest, SampleTakenWhenPositive) {
  ASSERT_TRUE(LoadFromFile(write("sample = 500")));
  EXPECT_EQ(Opts.Sample, 500);
}

TEST_F(LoadFromFileTest, FailuresNameTheStepAndLeaveOptsUntouched) {
  std::string path = (dir_ / "config.toml").string();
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
      {"log_level = \"error\"\nLOG_LEVEL = 5",
       "line 2: key LOG_LEVEL: expected string but found integer"},
      {"[target]\nMax_Connections = 1.5",
       "line 2: key target.Max_Connections: expected integer but found float"},
      {"qps_full = 9223372036854775808",
       "line 1, column 31: Error while parsing decimal integer: '9223372036854775808' is not "
       "representable in 64 bits"},
      {"log_level = \"info",
       "line 1, column 18: Error while parsing string: encountered end-of-file"},
  };
  for (const auto& c : cases) {
    Opts = Options{};
    Opts.LogLevel = "untouched";
    Status s = LoadFromFile(write(c.toml));
    ASSERT_FALSE(s) << c.toml;
    EXPECT_EQ(s.error().message, "parse config file[" + path + "] failed: " + c.reason) << c.toml;
    Options want;
    want.LogLevel = "untouched";
    EXPECT_TRUE(Opts == want) << c.toml;
  }
}

TEST_F(LoadFromFileTest, UnopenableAndUnreadablePaths) {
  std::string missing = (dir_ / "missing.toml").string();
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {missing,
       "open config file[" + missing + "] failed: open " + missing + ": no such file or directory"},
      {"", "open config file[] failed: open : no such file or directory"},
      {dir_.string(), "parse config file[" + dir_.string() + "] failed: read " + dir_.string() +
                          ": is a directory"},
  };
  for (const auto& c : cases) {
    Opts = Options{};
    Status s = LoadFromFile(c.path);
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error().message, c.want);
    EXPECT_TRUE(Opts == Options{});
  }
}

}  // namespace
