#include "config/validate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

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
      {"batch of one", [](RunOptions& o) { o.lookupBatchSize = 1; }, ""},
      {"batch of a hundred", [](RunOptions& o) { o.lookupBatchSize = 100; }, ""},
      {"batch too large", [](RunOptions& o) { o.lookupBatchSize = 101; },
       "lookup_batch_size[101] illegal, must be between 1 and 100"},
      {"batch of none", [](RunOptions& o) { o.lookupBatchSize = 0; },
       "lookup_batch_size[0] illegal, must be between 1 and 100"},
      {"negative batch", [](RunOptions& o) { o.lookupBatchSize = -3; },
       "lookup_batch_size[-3] illegal, must be between 1 and 100"},
      {"endpoints first",
       [](RunOptions& o) {
         o.lookupBatchSize = 0;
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
