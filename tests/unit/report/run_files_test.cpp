// The names the configuration refuses for the report and the repair file (common/run_files.h)
// are the names the checkpoint really uses: a checkpoint that took another name would again be
// free to overwrite, or remove, a report of that name.

#include "common/run_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "report/checkpoint_file.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;

bool reserved(const std::string& name) {
  return std::find(kRunFileNames.begin(), kRunFileNames.end(), name) != kRunFileNames.end();
}

TEST(RunFiles, TheCheckpointsNamesAreReserved) {
  test::TempDir dir;
  const CheckpointFile file(dir.path().string());
  const std::string name = std::filesystem::path(file.path()).filename().string();
  EXPECT_EQ(file.path(), dir / name);
  EXPECT_TRUE(reserved(name)) << name;

  // The temporary file each save writes first: a directory in its place makes the save fail
  // naming it.
  CheckpointFile saved(dir.path().string());
  const std::string temporary = name + ".tmp";
  std::filesystem::create_directory(dir / temporary);
  Status status = saved.save(Checkpoint{});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "open " + (dir / temporary) + ": is a directory");
  EXPECT_TRUE(reserved(temporary)) << temporary;
}

}  // namespace
