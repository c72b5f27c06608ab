#include "config/sanitize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "config/options.h"

namespace {

namespace fs = std::filesystem;

const char* const kCredentialVariables[] = {"SOURCE_ACCESS_KEY_ID", "SOURCE_SECRET_ACCESS_KEY",
                                            "TARGET_ACCESS_KEY_ID", "TARGET_SECRET_ACCESS_KEY"};

// 2026-12-15 07:04:05 UTC
const auto kMorning = std::chrono::system_clock::time_point(std::chrono::seconds(1797318245));

class SanitizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "quorlet_sanitize_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* v : kCredentialVariables) unsetenv(v);
    setenv("TZ", "UTC", 1);
    tzset();
    Opts = valid();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    for (const char* v : kCredentialVariables) unsetenv(v);
    Opts = Options{};
  }

  // Settings that pass every check, as LoadFromFile leaves them.
  Options valid() {
    Options o;
    o.LogLevel = "info";
    o.SourceRegion = "us-east-1";
    o.SourceAccessKeyID = "SRCKEY";
    o.SourceSecretAccessKey = "srcsecret";
    o.SourceTable = "s";
    o.TargetEndpointUrl = "http://127.0.0.1:8000";
    o.TargetAccessKeyID = "TGTKEY";
    o.TargetSecretAccessKey = "tgtsecret";
    o.TargetTable = "t";
    o.DiffOutputFile = out();
    o.DiffOutputJSON = "report.json";
    o.CheckMode = "source";
    o.PlaceholderSecretAccessKey = "pxoap_wjuhybs_ferjzwrg";
    o.QpsFull = o.QpsFullBatchNum = o.ScanParallel = o.CheckParallel = 1;
    return o;
  }
  std::string out() const { return (dir_ / "out").string(); }
  std::string stamped() const { return out() + "-2026-12-15T07:04:05Z"; }

  fs::path dir_;
};

void touch(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(SanitizeTest, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    std::string want;  // empty: accepted
  } cases[] = {
      {"valid", [](Options&) {}, ""},
      {"no source address, nothing else either", [](Options& o) { o = Options{}; },
       "at least one of source.endpoint_url or source.region should be set"},
      {"no source address",
       [](Options& o) {
         o.SourceRegion.clear();
         o.SourceEndpointUrl.clear();
       },
       "at least one of source.endpoint_url or source.region should be set"},
      {"source endpoint instead of region",
       [](Options& o) {
         o.SourceRegion.clear();
         o.SourceEndpointUrl = "http://x";
       },
       ""},
      {"no source key id",
       [](Options& o) {
         o.SourceAccessKeyID.clear();
         o.TargetAccessKeyID.clear();
       },
       "source.access_key_id can't be empty"},
      {"no source secret, key id without colon",
       [](Options& o) {
         o.SourceSecretAccessKey.clear();
         o.SourceTable.clear();
       },
       "source.secret_access_key can't be empty when access_key_id is not in "
       "'username:password' format"},
      {"no source table",
       [](Options& o) {
         o.SourceTable.clear();
         o.TargetRegion.clear();
         o.TargetEndpointUrl.clear();
       },
       "source.table can't be empty"},
      {"no target address",
       [](Options& o) {
         o.TargetEndpointUrl.clear();
         o.TargetAccessKeyID.clear();
       },
       "at least one of target.endpoint_url or target.region should be set"},
      {"no target key id",
       [](Options& o) {
         o.TargetAccessKeyID.clear();
         o.TargetTable.clear();
       },
       "target.access_key_id can't be empty"},
      {"no target table",
       [](Options& o) {
         o.TargetTable.clear();
         o.CheckMode = "both";
       },
       "target.table can't be empty"},
      {"check mode in another case", [](Options& o) { o.CheckMode = "Source"; },
       "check_mode[Source] illegal, must be 'source' or 'target'"},
      {"check mode both", [](Options& o) { o.CheckMode = "both"; },
       "check_mode[both] illegal, must be 'source' or 'target'"},
      {"check mode target", [](Options& o) { o.CheckMode = "target"; }, ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    Opts = valid();
    c.change(Opts);
    Status s = sanitizeOptions();
    EXPECT_EQ(s ? std::string() : s.error().message, c.want) << c.name;
    // Only the output directory step and later touch the file system.
    bool prepared = c.want.empty() || c.want.rfind("check_mode", 0) == 0;
    EXPECT_EQ(fs::is_directory(out()), prepared) << c.name;
  }
}

TEST_F(SanitizeTest, SecretsAndEnvironmentOverrides) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::function<void(Options&)> change;
    std::function<void(Options&)> expect;  // applied to the options as given
  } cases[] = {
      {"every variable overrides",
       {{"SOURCE_ACCESS_KEY_ID", "ek1"},
        {"SOURCE_SECRET_ACCESS_KEY", "es1"},
        {"TARGET_ACCESS_KEY_ID", "ek2"},
        {"TARGET_SECRET_ACCESS_KEY", "es2"}},
       [](Options&) {},
       [](Options& o) {
         o.SourceAccessKeyID = "ek1";
         o.SourceSecretAccessKey = "es1";
         o.TargetAccessKeyID = "ek2";
         o.TargetSecretAccessKey = "es2";
       }},
      {"empty variables leave the configuration",
       {{"SOURCE_ACCESS_KEY_ID", ""}, {"TARGET_SECRET_ACCESS_KEY", ""}},
       [](Options&) {},
       [](Options&) {}},
      {"environment fills what the file left empty",
       {{"SOURCE_ACCESS_KEY_ID", "ek1"}, {"SOURCE_SECRET_ACCESS_KEY", "es1"}},
       [](Options& o) {
         o.SourceAccessKeyID.clear();
         o.SourceSecretAccessKey.clear();
       },
       [](Options& o) {
         o.SourceAccessKeyID = "ek1";
         o.SourceSecretAccessKey = "es1";
       }},
      {"source user:pass gets the placeholder",
       {},
       [](Options& o) {
         o.SourceAccessKeyID = "user:pass";
         o.SourceSecretAccessKey.clear();
       },
       [](Options& o) { o.SourceSecretAccessKey = "pxoap_wjuhybs_ferjzwrg"; }},
      {"target without secret gets the configured placeholder",
       {},
       [](Options& o) {
         o.TargetSecretAccessKey.clear();
         o.PlaceholderSecretAccessKey = "other_placeholder";
       },
       [](Options& o) { o.TargetSecretAccessKey = "other_placeholder"; }},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    for (const char* v : kCredentialVariables) unsetenv(v);
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    Opts = valid();
    c.change(Opts);
    Options want = Opts;
    c.expect(want);
    Status s = sanitizeOptions();
    ASSERT_TRUE(s) << c.name << ": " << s.error().message;
    EXPECT_TRUE(Opts == want) << c.name;
  }
}

TEST_F(SanitizeTest, MovedAsideNameIsLocalTimeWithLiteralZ) {
  EXPECT_EQ(movedAsideName("a/out", kMorning), "a/out-2026-12-15T07:04:05Z");
  setenv("TZ", "JST-9", 1);
  tzset();
  EXPECT_EQ(movedAsideName("out", kMorning), "out-2026-12-15T16:04:05Z");
}

TEST_F(SanitizeTest, CreatesMissingDirectory) {
  ASSERT_TRUE(prepareOutputDir(out(), kMorning));
  EXPECT_TRUE(fs::is_directory(out()));
  EXPECT_FALSE(fs::exists(stamped()));
  struct stat st {};
  ASSERT_EQ(::stat(out().c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

TEST_F(SanitizeTest, MovesExistingDirectoryWithItsContents) {
  fs::create_directory(out());
  touch(out() + "/report.json", "old");
  ASSERT_TRUE(prepareOutputDir(out(), kMorning));
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_EQ(read(stamped() + "/report.json"), "old");
}

TEST_F(SanitizeTest, MovesRegularFile) {
  touch(out(), "a file");
  ASSERT_TRUE(prepareOutputDir(out(), kMorning));
  EXPECT_TRUE(fs::is_directory(out()));
  EXPECT_EQ(read(stamped()), "a file");
}

TEST_F(SanitizeTest, MissingParentFailsToCreate) {
  std::string path = (dir_ / "no" / "out").string();
  Status s = prepareOutputDir(path, kMorning);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "mkdir diff_output_file[" + path + "] failed[mkdir " + path +
                                   ": no such file or directory]");
}

TEST_F(SanitizeTest, DanglingSymlinkCannotBeCreatedOver) {
  fs::create_symlink(dir_ / "nowhere", out());
  Status s = prepareOutputDir(out(), kMorning);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "mkdir diff_output_file[" + out() + "] failed[mkdir " + out() + ": file exists]");
}

// A second run within the same second finds the time-stamped name taken. Only an empty
// directory may be replaced, and only by a directory: anything else would destroy what an
// earlier run moved aside.
TEST_F(SanitizeTest, NeverReplacesWhatIsAtTheTimeStampedName) {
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
      EXPECT_EQ(read(stamped() + "/report.json"), "new") << c.name;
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
      EXPECT_EQ(read(stamped()), "earlier") << c.name;
    }
    if (fs::is_directory(stamped()) && !fs::is_empty(stamped())) {
      EXPECT_EQ(read(stamped() + "/report.json"), "earlier") << c.name;
    }
  }
}

}  // namespace
