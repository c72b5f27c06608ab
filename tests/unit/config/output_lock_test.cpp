// One run per output directory: the lock's file, who holds it, and preparing a directory that
// another run holds.

#include "config/output_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/output_dir.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;
namespace fs = std::filesystem;

// 2026-12-15 07:04:05 UTC
const auto kMorning = std::chrono::system_clock::time_point(std::chrono::seconds(1797318245));

class OutputLockTest : public ::testing::Test {
 protected:
  std::string out() const { return dir_ / "out"; }
  std::string lockFile() const { return out() + "/.quorlet.lock"; }
  std::string inUse(const std::string& pid) const {
    return "output directory[" + out() + "] is in use by another run" + pid;
  }
  std::string ownPid() const { return " (pid " + std::to_string(::getpid()) + ")"; }

  test::ZoneGuard zone_{"UTC"};
  test::TempDir dir_;
};

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename());
  return found;
}

// Locks taken through two descriptors exclude each other as two processes' do.
TEST_F(OutputLockTest, HeldUntilLetGoAndNamesItsHolder) {
  fs::create_directory(out());
  auto first = OutputLock::acquire(out());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(test::readFile(lockFile()), std::to_string(::getpid()) + "\n");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto second = OutputLock::acquire(out());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, inUse(ownPid()));
    EXPECT_TRUE(second.error().is(ErrorCode::Refused));
    auto existing = OutputLock::acquireExisting(out());
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().message, inUse(ownPid()));
  }
  first->release();
  first->release();
  EXPECT_TRUE(fs::is_empty(out()));
  auto again = OutputLock::acquire(out() + "//");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(names(out()), std::set<std::string>{".quorlet.lock"});
}

TEST_F(OutputLockTest, AHolderThatHasNotSaidWhoItIsIsNotNamed) {
  fs::create_directory(out());
  auto held = OutputLock::acquire(out());
  ASSERT_TRUE(held);
  for (const char* text : {"", "not a pid\n", "-4\n", "12 13\n"}) {
    std::ofstream(lockFile(), std::ios::trunc) << text;
    auto second = OutputLock::acquire(out());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, inUse("")) << text;
  }
}

// A run that died left its file: the next one takes it over.
TEST_F(OutputLockTest, AFileLeftByADeadRunIsTakenOver) {
  fs::create_directory(out());
  std::ofstream(lockFile()) << "999999999\n";
  auto taken = OutputLock::acquireExisting(out());
  ASSERT_TRUE(taken) << taken.error().message;
  ASSERT_TRUE(*taken);
  EXPECT_EQ(test::readFile(lockFile()), std::to_string(::getpid()) + "\n");
  taken->reset();
  EXPECT_FALSE(fs::exists(lockFile()));
}

TEST_F(OutputLockTest, NothingToLockWhereThereIsNoDirectory) {
  auto missing = OutputLock::acquireExisting(out());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  std::ofstream(out()) << "a file";
  auto file = OutputLock::acquireExisting(out());
  ASSERT_TRUE(file);
  EXPECT_FALSE(*file);
  auto required = OutputLock::acquire(out());
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message,
            "lock output directory[" + out() + "] failed[open " + out() + ": not a directory]");
}

TEST_F(OutputLockTest, ALockFileThatIsALinkIsRefused) {
  fs::create_directory(out());
  fs::create_symlink(dir_ / "elsewhere", lockFile());
  auto refused = OutputLock::acquire(out());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "lock output directory[" + out() + "] failed[open " +
                                         lockFile() + ": too many levels of symbolic links]");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

// Let go after its directory was moved, the lock takes its file along from where it is now.
TEST_F(OutputLockTest, LettingGoFollowsTheDirectory) {
  fs::create_directory(out());
  auto held = OutputLock::acquire(out());
  ASSERT_TRUE(held);
  fs::rename(out(), dir_ / "moved");
  held->release();
  EXPECT_TRUE(fs::is_empty(dir_ / "moved"));
}

// Another run's directory is neither moved aside nor written to.
TEST_F(OutputLockTest, PreparingADirectoryAnotherRunHoldsMovesNothing) {
  fs::create_directory(out());
  std::ofstream(out() + "/report.json") << "the other run's";
  auto other = OutputLock::acquire(out());
  ASSERT_TRUE(other);
  auto prepared = prepareOutputDir(out(), kMorning);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, inUse(ownPid()));
  EXPECT_EQ(names(dir_.path()), std::set<std::string>{"out"});
  EXPECT_EQ(names(out()), (std::set<std::string>{".quorlet.lock", "report.json"}));
  EXPECT_EQ(test::readFile(out() + "/report.json"), "the other run's");
}

// The previous run's directory goes aside without a lock file; the fresh one is held.
TEST_F(OutputLockTest, PreparingMovesTheLastRunAsideAndHoldsTheFreshDirectory) {
  for (bool heldByTheCaller : {false, true}) {
    SCOPED_TRACE(heldByTheCaller);
    fs::remove_all(out());
    fs::remove_all(out() + "-2026-12-15T07:04:05Z");
    fs::create_directory(out());
    std::ofstream(out() + "/report.json") << "last run";
    std::optional<OutputLock> held;
    if (heldByTheCaller) {
      auto existing = OutputLock::acquireExisting(out());
      ASSERT_TRUE(existing && *existing);
      held = std::move(*existing);
    }
    auto prepared = prepareOutputDir(out(), kMorning, std::move(held));
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(names(out() + "-2026-12-15T07:04:05Z"), std::set<std::string>{"report.json"});
    EXPECT_EQ(names(out()), std::set<std::string>{".quorlet.lock"});
    auto second = prepareOutputDir(out(), kMorning);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, inUse(ownPid()));
  }
}

// Two runs started at once on a fresh output directory: one has it, held from the moment it
// bears the name; the other is refused and leaves nothing behind, neither a directory moved
// aside nor one half made.
TEST_F(OutputLockTest, OfTwoRunsPreparingAtOnceOneWinsAndTheOtherLeavesNoTrace) {
  constexpr int kRaces = 200;
  for (int race = 0; race < kRaces; ++race) {
    SCOPED_TRACE(race);
    fs::remove_all(out());
    std::optional<Result<OutputLock>> outcomes[2];
    std::atomic<int> ready = 0;
    std::vector<std::thread> runs;
    for (auto& outcome : outcomes) {
      runs.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        outcome.emplace(prepareOutputDir(out(), kMorning));
      });
    }
    for (auto& run : runs) run.join();
    int won = 0;
    for (const auto& outcome : outcomes) {
      if (outcome->has_value()) {
        ++won;
      } else {
        EXPECT_EQ(outcome->error().message.rfind(inUse(""), 0), 0u) << outcome->error().message;
      }
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(names(dir_.path()), std::set<std::string>{"out"});
    EXPECT_EQ(names(out()), std::set<std::string>{".quorlet.lock"});
    if (::testing::Test::HasFailure()) break;
  }
}

// Fresh directories are made under a name of their own first: one that another process of the
// same pid left there is neither removed nor used.
TEST_F(OutputLockTest, AStaleDirectoryUnderThePendingNameIsLeftAlone) {
  const std::string stale = out() + ".quorlet-new-" + std::to_string(::getpid());
  fs::create_directory(stale);
  std::ofstream(stale + "/report.json") << "stale";
  auto prepared = prepareOutputDir(out(), kMorning);
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(names(out()), std::set<std::string>{".quorlet.lock"});
  EXPECT_EQ(names(dir_.path()),
            (std::set<std::string>{"out", "out.quorlet-new-" + std::to_string(::getpid())}));
  EXPECT_EQ(test::readFile(stale + "/report.json"), "stale");
}

}  // namespace
