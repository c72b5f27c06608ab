#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "report/checkpoint.h"
#include "report/checkpoint_file.h"
#include "report/repair_writer.h"
#include "report/report_writer.h"
#include "support/test_support.h"

// The files the run writes wrap the cause of a failure into their own message; the cause's code
// is what a caller decides by, so it has to come through the wrapping.

namespace {

using namespace quorlet;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(FailureCodes, FilesThatAreNotThereSayNotFoundThroughTheirMessages) {
  test::TempDir dir;
  auto report = ReportWriter::resume(dir.path().string(), "report.json", ReportPosition{});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().code, ErrorCode::NotFound) << report.error().message;
  EXPECT_TRUE(report.error().message.starts_with("open report json[")) << report.error().message;

  auto repair = RepairWriter::resume(dir.path().string(), "repair.json", 0);
  ASSERT_FALSE(repair);
  EXPECT_EQ(repair.error().code, ErrorCode::NotFound) << repair.error().message;
  EXPECT_TRUE(repair.error().message.starts_with("open repair file[")) << repair.error().message;
}

TEST(FailureCodes, ADirectoryThatIsAFileIsAnIoFailure) {
  test::TempDir dir;
  writeFile(dir / "taken", "");
  auto report = ReportWriter::open(dir / "taken", "report.json", ReportMeta{});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().code, ErrorCode::Io) << report.error().message;
  EXPECT_TRUE(report.error().message.starts_with("mkdir diffOutputFile["))
      << report.error().message;
}

TEST(FailureCodes, ACheckpointThatCannotBeReadIsInvalidInputOrUnsupported) {
  struct Case {
    std::string text;
    ErrorCode code;
  };
  const Case cases[] = {
      {"{", ErrorCode::InvalidInput},
      {"[]", ErrorCode::InvalidInput},
      {R"({"version": 99})", ErrorCode::Unsupported},
  };
  for (const auto& c : cases) {
    auto parsed = parseCheckpoint(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().code, c.code) << c.text << ": " << parsed.error().message;

    test::TempDir dir;
    writeFile(dir / "checkpoint.json", c.text);
    auto loaded = CheckpointFile(dir.path().string()).load();
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error().code, c.code) << c.text << ": " << loaded.error().message;
    EXPECT_EQ(loaded.error().message, "checkpoint[" + (dir / "checkpoint.json") + "] unreadable[" +
                                          parsed.error().message + "]");
  }
}

}  // namespace
