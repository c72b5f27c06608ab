/*
 * Pins down two startup failure paths by their exact texts and error codes. outputDirFailed is run
 * over a small table of errors, while loadSettings is given a path and two hooks that either
 * record what they are told or fail the test when called. A MapEnvironment built with no entries
 * stands in for the environment, so the settings come from the file the test writes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "startup/load_settings.h"
#include "startup/words.h"
#include "support/map_environment.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;
using test::MapEnvironment;
using test::TempDir;

TEST(StartupWords, OnlyTheLocksRefusalKeepsItsOwnWords) {
  struct Case {
    Error error;
    std::string said;
  };
  // The first two messages both speak of the same directory, yet the Refused one alone goes
  // without the "Conf.Options check failed: " prefix.
  const Case cases[] = {
      {{"output directory[out] is in use by another run (pid 7)", ErrorCode::Refused},
       "output directory[out] is in use by another run (pid 7)"},
      {{"lock output directory[out] failed[open out: permission denied]", ErrorCode::Io},
       "Conf.Options check failed: lock output directory[out] failed[open out: permission "
       "denied]"},
      {{"mkdir diff_output_file[out] failed[x]", ErrorCode::Other},
       "Conf.Options check failed: mkdir diff_output_file[out] failed[x]"},
  };
  for (const Case& c : cases) {
    const Error said = outputDirFailed(c.error);
    EXPECT_EQ(said.message, c.said);
    // The code must come through unchanged even where the message is reworded.
    EXPECT_EQ(said.code, c.error.code) << c.said;
  }
}

TEST(LoadSettings, AFileThatCannotBeReadIsALoadFailure) {
  TempDir dir;
  const std::string path = dir / "nope.toml";
  SettingsHooks hooks;
  // Both hooks fail the test if called: an unreadable file yields neither options nor warnings.
  hooks.loaded = [](const RawOptions&) { ADD_FAILURE() << "nothing was loaded"; };
  hooks.warn = [](const std::string& warning) { ADD_FAILURE() << warning; };
  auto settings = loadSettings(path, MapEnvironment(), hooks);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message, "load config file[" + path + "] failed: open config file[" +
                                          path + "] failed: open " + path +
                                          ": no such file or directory");
}

TEST(LoadSettings, UnknownKeysAreSaidOnceLoadedAndBeforeTheOptionsAreRefused) {
  TempDir dir;
  const std::string path = dir / "config.toml";
  std::ofstream(path) << "scan_parallel = 20000\nbogus_key = 1\n";
  std::vector<std::string> said;
  SettingsHooks hooks;
  hooks.loaded = [&said](const RawOptions&) { said.push_back("loaded"); };
  hooks.warn = [&said](const std::string& warning) { said.push_back(warning); };
  auto settings = loadSettings(path, MapEnvironment(), hooks);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message,
            "Conf.Options check failed: at least one of source.endpoint_url or source.region "
            "should be set");
  // The vector keeps call order, so this also proves that both hooks ran although the load ended
  // in an error.
  EXPECT_EQ(said, (std::vector<std::string>{"loaded", "unknown key bogus_key (line 2) ignored"}));
}

}  // namespace
