#include "config/validate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/output_dir.h"
#include "support/map_environment.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;
namespace fs = std::filesystem;

// 2026-12-15 07:04:05 UTC
const auto kMorning = std::chrono::system_clock::time_point(std::chrono::seconds(1797318245));

// Settings that pass every check, as loadFromFile leaves them.
RunOptions valid(const std::string& out = "out") {
  RunOptions o;
  o.logLevel = "info";
  o.source.region = "us-east-1";
  o.source.accessKeyId = "SRCKEY";
  o.source.secretAccessKey = "srcsecret";
  o.source.table = "s";
  o.target.endpointUrl = "http://127.0.0.1:8000";
  o.target.accessKeyId = "TGTKEY";
  o.target.secretAccessKey = "tgtsecret";
  o.target.table = "t";
  o.diffOutputFile = out;
  o.diffOutputJson = "report.json";
  o.checkMode = "source";
  o.placeholderSecretAccessKey = "pxoap_wjuhybs_ferjzwrg";
  o.qpsFull = o.qpsFullBatchNum = o.scanParallel = o.checkParallel = 1;
  o.source.maxConnections = o.target.maxConnections = 25;
  return o;
}

TEST(ValidateOptions, ChecksInOrder) {
  test::TempDir dir;
  const std::string out = dir / "out";
  struct Case {
    const char* name;
    std::function<void(RunOptions&)> change;
    std::string want;  // empty: accepted
  } cases[] = {
      {"valid", [](RunOptions&) {}, ""},
      {"no source address, nothing else either", [](RunOptions& o) { o = RunOptions{}; },
       "at least one of source.endpoint_url or source.region should be set"},
      {"no source address",
       [](RunOptions& o) {
         o.source.region.clear();
         o.source.endpointUrl.clear();
       },
       "at least one of source.endpoint_url or source.region should be set"},
      {"source endpoint instead of region",
       [](RunOptions& o) {
         o.source.region.clear();
         o.source.endpointUrl = "http://x";
       },
       ""},
      {"no source key id",
       [](RunOptions& o) {
         o.source.accessKeyId.clear();
         o.target.accessKeyId.clear();
       },
       "source.access_key_id can't be empty"},
      {"no source secret, key id without colon",
       [](RunOptions& o) {
         o.source.secretAccessKey.clear();
         o.source.table.clear();
       },
       "source.secret_access_key can't be empty when access_key_id is not in "
       "'username:password' format"},
      {"no source table",
       [](RunOptions& o) {
         o.source.table.clear();
         o.target.region.clear();
         o.target.endpointUrl.clear();
       },
       "source.table can't be empty"},
      {"no target address",
       [](RunOptions& o) {
         o.target.endpointUrl.clear();
         o.target.accessKeyId.clear();
       },
       "at least one of target.endpoint_url or target.region should be set"},
      {"no target key id",
       [](RunOptions& o) {
         o.target.accessKeyId.clear();
         o.target.table.clear();
       },
       "target.access_key_id can't be empty"},
      {"no target table",
       [](RunOptions& o) {
         o.target.table.clear();
         o.checkMode = "both";
       },
       "target.table can't be empty"},
      {"most I/O threads",
       [](RunOptions& o) {
         o.source.maxConnections = 64;
         o.source.ioThreads = 64;
         o.target.ioThreads = 25;
       },
       ""},
      {"too many I/O threads",
       [](RunOptions& o) {
         o.source.maxConnections = 300;
         o.source.ioThreads = 65;
       },
       "source.io_threads[65] illegal, must be between 1 and 64"},
      {"no I/O thread", [](RunOptions& o) { o.target.ioThreads = 0; },
       "target.io_threads[0] illegal, must be between 1 and 64"},
      {"more I/O threads than connections",
       [](RunOptions& o) {
         o.target.maxConnections = 3;
         o.target.ioThreads = 4;
       },
       "target.io_threads[4] illegal, must be at most target.max_connections[3]"},
      // After both endpoints, the top-level ranges.
      {"retries below the range",
       [](RunOptions& o) {
         o.maxRetries = -1;
         o.target.table.clear();
       },
       "target.table can't be empty"},
      {"no retry", [](RunOptions& o) { o.maxRetries = 0; }, ""},
      {"most retries", [](RunOptions& o) { o.maxRetries = 10; }, ""},
      {"too many retries", [](RunOptions& o) { o.maxRetries = 11; },
       "max_retries[11] illegal, must be between 0 and 10"},
      {"negative retries", [](RunOptions& o) { o.maxRetries = -9223372036854775807 - 1; },
       "max_retries[-9223372036854775808] illegal, must be between 0 and 10"},
      {"batch of one", [](RunOptions& o) { o.lookupBatchSize = 1; }, ""},
      {"batch of a hundred", [](RunOptions& o) { o.lookupBatchSize = 100; }, ""},
      {"batch too large", [](RunOptions& o) { o.lookupBatchSize = 101; },
       "lookup_batch_size[101] illegal, must be between 1 and 100"},
      {"batch of none", [](RunOptions& o) { o.lookupBatchSize = 0; },
       "lookup_batch_size[0] illegal, must be between 1 and 100"},
      {"negative batch", [](RunOptions& o) { o.lookupBatchSize = -3; },
       "lookup_batch_size[-3] illegal, must be between 1 and 100"},
      {"no error limit", [](RunOptions& o) { o.maxErrors = 0; }, ""},
      {"a stop at the first error", [](RunOptions& o) { o.maxErrors = 1; }, ""},
      {"negative error limit", [](RunOptions& o) { o.maxErrors = -1; },
       "max_errors[-1] illegal, must be 0 (no limit) or more"},
      {"no recheck", [](RunOptions& o) { o.recheckDelayMs = 0; }, ""},
      {"longest recheck delay", [](RunOptions& o) { o.recheckDelayMs = 3600000; }, ""},
      {"recheck delay too long", [](RunOptions& o) { o.recheckDelayMs = 3600001; },
       "recheck_delay_ms[3600001] illegal, must be between 0 and 3600000"},
      {"negative recheck delay", [](RunOptions& o) { o.recheckDelayMs = -1; },
       "recheck_delay_ms[-1] illegal, must be between 0 and 3600000"},
      {"resume", [](RunOptions& o) { o.resume = true; }, ""},
      {"resume with rechecks",
       [](RunOptions& o) {
         o.resume = true;
         o.recheckDelayMs = 500;
       },
       "resume illegal with recheck_delay_ms[500], set one of them only"},
      {"ignored names",
       [](RunOptions& o) {
         o.ignoreAttributes = {"ttl", "aws:rep:updatetime"};
       },
       ""},
      {"an empty ignored name",
       [](RunOptions& o) {
         o.ignoreAttributes = {"ttl", ""};
       },
       "ignore_attributes[] illegal, names must not be empty"},
      {"endpoints first",
       [](RunOptions& o) {
         o.lookupBatchSize = 0;
         o.target.table.clear();
       },
       "target.table can't be empty"},
      {"progress auto", [](RunOptions& o) { o.progress = "auto"; }, ""},
      {"progress always", [](RunOptions& o) { o.progress = "always"; }, ""},
      {"progress never", [](RunOptions& o) { o.progress = "never"; }, ""},
      {"progress in capitals", [](RunOptions& o) { o.progress = "Always"; },
       "progress[Always] illegal, must be auto, always or never"},
      {"progress sometimes", [](RunOptions& o) { o.progress = "sometimes"; },
       "progress[sometimes] illegal, must be auto, always or never"},
      {"progress empty", [](RunOptions& o) { o.progress = ""; },
       "progress[] illegal, must be auto, always or never"},
      // The repair file: a plain name next to the report, never a path out of the directory.
      {"no repair file", [](RunOptions& o) { o.repairOutput = ""; }, ""},
      {"repair file", [](RunOptions& o) { o.repairOutput = "repair.jsonl"; }, ""},
      {"repair file name with dots", [](RunOptions& o) { o.repairOutput = "..repair..jsonl"; }, ""},
      {"repair file above the directory", [](RunOptions& o) { o.repairOutput = "../x"; },
       "repair_output[../x] illegal, must be a file name inside the output directory"},
      {"repair file in a subdirectory", [](RunOptions& o) { o.repairOutput = "sub/x"; },
       "repair_output[sub/x] illegal, must be a file name inside the output directory"},
      {"repair file at an absolute path", [](RunOptions& o) { o.repairOutput = "/tmp/x"; },
       "repair_output[/tmp/x] illegal, must be a file name inside the output directory"},
      {"repair file named parent", [](RunOptions& o) { o.repairOutput = ".."; },
       "repair_output[..] illegal, must be a file name inside the output directory"},
      {"repair file named the directory", [](RunOptions& o) { o.repairOutput = "."; },
       "repair_output[.] illegal, must be a file name inside the output directory"},
      {"blank repair file", [](RunOptions& o) { o.repairOutput = " \t "; },
       "repair_output[ \t ] illegal, must be a file name inside the output directory"},
      {"repair file with a NUL", [](RunOptions& o) { o.repairOutput = std::string("a\0b", 3); },
       std::string("repair_output[a\0b] illegal, must be a file name inside the output directory",
                   75)},
      {"repair file over the report", [](RunOptions& o) { o.repairOutput = "report.json"; },
       "repair_output[report.json] illegal, must differ from diff_output_json"},
      {"repair file over the report written another way",
       [](RunOptions& o) {
         o.diffOutputJson = ".//data.json";
         o.repairOutput = "data.json";
       },
       "repair_output[data.json] illegal, must differ from diff_output_json"},
      {"repair file beside a report in a subdirectory",
       [](RunOptions& o) {
         o.diffOutputJson = "sub/report.json";
         o.repairOutput = "report.json";
       },
       ""},
      {"endpoints before the repair file",
       [](RunOptions& o) {
         o.repairOutput = "../x";
         o.target.table.clear();
       },
       "target.table can't be empty"},
      // The check mode is checked on its own, once the output directory is prepared.
      {"check mode is not looked at", [](RunOptions& o) { o.checkMode = "both"; }, ""},
  };
  for (const auto& c : cases) {
    RunOptions options = valid(out);
    c.change(options);
    Status s = validateOptions(options, test::MapEnvironment());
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
    RunOptions options = valid();
    options.checkMode = c.mode;
    Status s = validateCheckMode(options);
    EXPECT_EQ(s ? std::string() : s.error().message, c.want) << c.mode;
  }
}

TEST(ValidateOptions, SecretsAndEnvironmentOverrides) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    std::function<void(RunOptions&)> change;
    std::function<void(RunOptions&)> expect;  // applied to the options as given
  } cases[] = {
      {"every variable overrides",
       {{"SOURCE_ACCESS_KEY_ID", "ek1"},
        {"SOURCE_SECRET_ACCESS_KEY", "es1"},
        {"TARGET_ACCESS_KEY_ID", "ek2"},
        {"TARGET_SECRET_ACCESS_KEY", "es2"}},
       [](RunOptions&) {},
       [](RunOptions& o) {
         o.source.accessKeyId = "ek1";
         o.source.secretAccessKey = "es1";
         o.target.accessKeyId = "ek2";
         o.target.secretAccessKey = "es2";
       }},
      {"empty variables leave the configuration",
       {{"SOURCE_ACCESS_KEY_ID", ""}, {"TARGET_SECRET_ACCESS_KEY", ""}},
       [](RunOptions&) {},
       [](RunOptions&) {}},
      {"environment fills what the file left empty",
       {{"SOURCE_ACCESS_KEY_ID", "ek1"}, {"SOURCE_SECRET_ACCESS_KEY", "es1"}},
       [](RunOptions& o) {
         o.source.accessKeyId.clear();
         o.source.secretAccessKey.clear();
       },
       [](RunOptions& o) {
         o.source.accessKeyId = "ek1";
         o.source.secretAccessKey = "es1";
       }},
      {"source user:pass gets the placeholder",
       {},
       [](RunOptions& o) {
         o.source.accessKeyId = "user:pass";
         o.source.secretAccessKey.clear();
       },
       [](RunOptions& o) { o.source.secretAccessKey = "pxoap_wjuhybs_ferjzwrg"; }},
      {"target without secret gets the configured placeholder",
       {},
       [](RunOptions& o) {
         o.target.secretAccessKey.clear();
         o.placeholderSecretAccessKey = "other_placeholder";
       },
       [](RunOptions& o) { o.target.secretAccessKey = "other_placeholder"; }},
  };
  for (const auto& c : cases) {
    RunOptions options = valid();
    c.change(options);
    RunOptions want = options;
    c.expect(want);
    Status s = validateOptions(options, test::MapEnvironment(c.env));
    ASSERT_TRUE(s) << c.name << ": " << s.error().message;
    EXPECT_TRUE(options == want) << c.name;
  }
}

// A side on the default chain: no keys from the configuration or the SOURCE_/TARGET_ variables
// (given anyway, they are refused without repeating them), its region possibly from the chain's
// lookup, and the other side untouched.
TEST(ValidateOptions, CredentialSourceAndProfile) {
  const auto chain = [](EndpointOptions& e) {
    e.credentialSource = "default_chain";
    e.accessKeyId.clear();
    e.secretAccessKey.clear();
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    std::function<void(RunOptions&)> change;
    Result<std::string> lookup;                                    // what the region lookup answers
    std::string want;                                              // the error, empty when accepted
    std::function<void(RunOptions&)> expect = [](RunOptions&) {};  // applied to the options given
    std::vector<std::string> looked = {};  // the profiles the lookup was asked about
  } cases[] = {
      {"source, another spelling",
       {},
       [](RunOptions& o) { o.source.credentialSource = "Default_Chain"; },
       "x",
       "source.credential_source[Default_Chain] illegal, must be 'config' or 'default_chain'"},
      {"target, unknown source",
       {},
       [](RunOptions& o) { o.target.credentialSource = "environment"; },
       "x",
       "target.credential_source[environment] illegal, must be 'config' or 'default_chain'"},
      {"a profile without the chain",
       {},
       [](RunOptions& o) { o.source.profile = "dev"; },
       "x",
       "source.profile[dev] illegal, must be empty unless source.credential_source is "
       "'default_chain'"},
      {"access key id with the chain",
       {},
       [&](RunOptions& o) {
         chain(o.source);
         o.source.accessKeyId = "AKIAZQ9";
       },
       "x",
       "source.access_key_id illegal, must be empty when source.credential_source is "
       "'default_chain'"},
      {"secret with the chain",
       {},
       [&](RunOptions& o) {
         chain(o.target);
         o.target.secretAccessKey = "zq9-secret";
       },
       "x",
       "target.secret_access_key illegal, must be empty when target.credential_source is "
       "'default_chain'"},
      {"session token with the chain",
       {},
       [&](RunOptions& o) {
         chain(o.target);
         o.target.sessionToken = "zq9-token";
       },
       "x",
       "target.session_token illegal, must be empty when target.credential_source is "
       "'default_chain'"},
      {"override variable with the chain",
       {{"SOURCE_SECRET_ACCESS_KEY", "zq9-secret"}},
       [&](RunOptions& o) { chain(o.source); },
       "x",
       "SOURCE_SECRET_ACCESS_KEY illegal, must be unset when source.credential_source is "
       "'default_chain'"},
      {"chain with its region configured: no lookup, no placeholder, the other side overridden",
       {{"SOURCE_ACCESS_KEY_ID", ""}, {"TARGET_ACCESS_KEY_ID", "ek2"}},
       [&](RunOptions& o) {
         chain(o.source);
         o.source.profile = "dev";
       },
       fail("not asked"),
       "",
       [&](RunOptions& o) {
         chain(o.source);
         o.source.profile = "dev";
         o.target.accessKeyId = "ek2";
       }},
      {"chain region from the lookup",
       {},
       [&](RunOptions& o) {
         chain(o.source);
         o.source.region.clear();
         o.source.profile = "dev";
       },
       "eu-north-1",
       "",
       [&](RunOptions& o) {
         chain(o.source);
         o.source.region = "eu-north-1";
         o.source.profile = "dev";
       },
       {"dev"}},
      {"chain without any region but with an address",
       {},
       [&](RunOptions& o) {
         chain(o.target);
         o.target.endpointUrl = "http://127.0.0.1:8000";
         o.target.region.clear();
       },
       "",
       "",
       [&](RunOptions& o) {
         chain(o.target);
         o.target.endpointUrl = "http://127.0.0.1:8000";
         o.target.region.clear();
       },
       {""}},
      {"chain without any region or address",
       {},
       [&](RunOptions& o) {
         chain(o.source);
         o.source.region.clear();
         o.source.table.clear();
       },
       "",
       "at least one of source.endpoint_url or source.region should be set",
       [](RunOptions&) {},
       {""}},
      {"region lookup fails",
       {},
       [&](RunOptions& o) {
         chain(o.target);
         o.target.endpointUrl.clear();
         o.target.profile = "dev";
       },
       fail("profile dev: cannot read /h/.aws/config: Permission denied"),
       "look up target.region for the default chain failed[profile dev: cannot read "
       "/h/.aws/config: Permission denied]",
       [](RunOptions&) {},
       {"dev"}},
      {"chain still needs its table",
       {},
       [&](RunOptions& o) {
         chain(o.target);
         o.target.table.clear();
       },
       "",
       "target.table can't be empty",
       [](RunOptions&) {},
       {""}},
  };
  for (const auto& c : cases) {
    RunOptions options = valid();
    c.change(options);
    RunOptions want = valid();
    c.expect(want);
    std::vector<std::string> looked;
    const ChainRegionLookup lookup = [&](const EndpointOptions& endpoint) {
      looked.push_back(endpoint.profile);
      return c.lookup;
    };
    Status s = validateOptions(options, test::MapEnvironment(c.env), lookup);
    EXPECT_EQ(s ? std::string() : s.error().message, c.want) << c.name;
    if (s) {
      EXPECT_TRUE(options == want) << c.name;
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
  Status s = prepareOutputDir(path, kMorning);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "mkdir diff_output_file[" + path + "] failed[mkdir " + path +
                                   ": no such file or directory]");
}

TEST_F(OutputDirTest, DanglingSymlinkCannotBeCreatedOver) {
  fs::create_symlink(dir_.path() / "nowhere", out());
  Status s = prepareOutputDir(out(), kMorning);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "mkdir diff_output_file[" + out() + "] failed[mkdir " + out() + ": file exists]");
}

// A second run within the same second finds the time-stamped name taken. Only an empty
// directory may be replaced, and only by a directory: anything else would destroy what an
// earlier run moved aside.
TEST_F(OutputDirTest, NeverReplacesWhatIsAtTheTimeStampedName) {
  struct Case {
    const char* name;
    std::function<void(const std::string& from, const std::string& to)> make;
    std::string reason;  // empty: the move succeeds
  } cases[] = {
      {"file over file",
       [](const std::string& from, const std::string& to) {
         touch(from, "new");
         touch(to, "earlier");
       },
       "file exists"},
      {"file over empty directory",
       [](const std::string& from, const std::string& to) {
         touch(from, "new");
         fs::create_directory(to);
       },
       "file exists"},
      {"directory over file",
       [](const std::string& from, const std::string& to) {
         fs::create_directory(from);
         touch(to, "earlier");
       },
       "file exists"},
      {"directory over full directory",
       [](const std::string& from, const std::string& to) {
         fs::create_directory(from);
         fs::create_directory(to);
         touch(to + "/report.json", "earlier");
       },
       "directory not empty"},
      {"directory over empty directory",
       [](const std::string& from, const std::string& to) {
         fs::create_directory(from);
         touch(from + "/report.json", "new");
         fs::create_directory(to);
       },
       ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    fs::remove_all(stamped());
    c.make(out(), stamped());
    Status s = prepareOutputDir(out(), kMorning);
    if (c.reason.empty()) {
      ASSERT_TRUE(s) << c.name << ": " << s.error().message;
      EXPECT_TRUE(fs::is_empty(out())) << c.name;
      EXPECT_EQ(test::readFile(stamped() + "/report.json"), "new") << c.name;
      continue;
    }
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message, "diff_output_file dir[" + out() + "] rename to newFile[" +
                                     stamped() + "] failed[rename " + out() + " " + stamped() +
                                     ": " + c.reason + "], need to be removed manually")
        << c.name;
    // Both entries are left as they were.
    EXPECT_TRUE(fs::exists(out())) << c.name;
    if (fs::is_regular_file(stamped())) {
      EXPECT_EQ(test::readFile(stamped()), "earlier") << c.name;
    }
    if (fs::is_directory(stamped()) && !fs::is_empty(stamped())) {
      EXPECT_EQ(test::readFile(stamped() + "/report.json"), "earlier") << c.name;
    }
  }
}

}  // namespace
