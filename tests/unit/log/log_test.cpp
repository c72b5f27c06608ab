#include "log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "flow/thread_start.h"
#include "log/color_writer.h"
#include "log/console_logger.h"
#include "log/default_writer.h"
#include "log/source_name.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;

using logging::Level;

// A point in time whose local form is known once TZ is fixed to UTC.
std::chrono::system_clock::time_point at(int64_t unixSeconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds));
}

class UtcZone : public ::testing::Test {
 protected:
  test::ZoneGuard zone_{"UTC"};
};

// 2026-12-15 07:04:05 UTC
constexpr int64_t kMorning = 1797318245;

TEST_F(UtcZone, ColouredLineBytes) {
  struct Case {
    Level level;
    const char* want;
  } cases[] = {
      {Level::Finest, "\033[90m07:04:05\033[0m \033[90mFINEST\033[0m \033[0mm 100%\033[0m\n"},
      {Level::Fine, "\033[90m07:04:05\033[0m \033[90mFINE\033[0m \033[0mm 100%\033[0m\n"},
      {Level::Debug, "\033[90m07:04:05\033[0m \033[36mDEBUG\033[0m \033[0mm 100%\033[0m\n"},
      {Level::Trace, "\033[90m07:04:05\033[0m \033[34mTRACE\033[0m \033[0mm 100%\033[0m\n"},
      {Level::Info, "\033[90m07:04:05\033[0m \033[32mINFO\033[0m \033[0mm 100%\033[0m\n"},
      {Level::Warning, "\033[90m07:04:05\033[0m \033[33mWARN\033[0m \033[0mm 100%\033[0m\n"},
      {Level::Error, "\033[90m07:04:05\033[0m \033[31mERROR\033[0m \033[0mm 100%\033[0m\n"},
      {Level::Critical,
       "\033[90m07:04:05\033[0m \033[1m\033[31mCRIT\033[0m \033[0mm 100%\033[0m\n"},
  };
  for (const auto& c : cases) {
    logging::Record r{c.level, at(kMorning), "f:1", "m 100%"};
    EXPECT_EQ(logging::colorLine(r), c.want);
  }
}

TEST_F(UtcZone, DefaultWriterLine) {
  logging::Record r{Level::Critical, at(kMorning + 12 * 3600), "run:42", "boom 50%"};
  EXPECT_EQ(logging::defaultLine(r), "[19:04:05 UTC 2026/12/15] [CRIT] (run:42) boom 50%\n");
}

// Without its printing thread (the system would not start one) the default writer prints each
// record as it is written, rather than queueing it for nobody.
TEST_F(UtcZone, DefaultWriterWithoutItsThreadPrintsAsItIsWritten) {
  test::TempDir dir;
  const std::string path = dir / "stdout.txt";
  std::fflush(stdout);
  const int savedStdout = ::dup(STDOUT_FILENO);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  std::string printed;
  {
    ThreadStartFault fault([](std::string_view role) { return role == "log printer"; });
    auto writer = logging::makeDefaultWriter();
    EXPECT_EQ(fault.refused(), 1);
    writer->write({Level::Critical, at(kMorning), "run:42", "boom"});
    printed = test::readFile(path);
    writer->close();
  }
  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);
  EXPECT_EQ(printed, "[07:04:05 UTC 2026/12/15] [CRIT] (run:42) boom\n");
}

TEST(ShortFunctionName, Signatures) {
  struct Case {
    const char* signature;
    const char* want;
  } cases[] = {
      {"int main()", "main"},
      {"int main(int, char**)", "main"},
      {"void check::DocumentChecker::runBaseMode(int) const", "runBaseMode"},
      {"void logging::{anonymous}::f(std::function<void(int)>)", "f"},
      {"void g(T) [with T = std::vector<int>]", "g"},
      {"std::vector<int> ns::make<int>(int)", "make"},
      {"main()::<lambda(int)>", "main"},
      {"auto check::Pipeline::start()::<lambda()>", "start"},
      {"", "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logging::shortFunctionName(c.signature), c.want) << c.signature;
  }
}

// Counts how often it is formatted, to prove that a call below every writer formats nothing.
struct Counted {
  int* formats;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, fmt::format_context& ctx) const {
    ++*c.formats;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace {

// The process-wide writer table as the program starts: the default writer only. The tests below
// close the facility and put this back before they end.
void restoreStartTable() {
  logging::close();
  logging::addWriter("stdout", Level::Critical, logging::makeDefaultWriter());
}

TEST(LogFacility, LevelsFormattingAndClose) {
  logging::close();  // start from an empty table, whatever ran before
  auto capture = std::make_shared<test::CaptureWriter>();
  logging::addWriter("capture", Level::Info, capture);
  int formats = 0;
  logging::debug("hidden {}", Counted{&formats});
  EXPECT_EQ(formats, 0);
  EXPECT_TRUE(capture->records().empty());
  EXPECT_FALSE(logging::enabled(Level::Debug));
  EXPECT_TRUE(logging::enabled(Level::Info));
  logging::info("shown {} {}", Counted{&formats}, 7);
  logging::warning("literal 100% %s done");
  const auto records = capture->records();
  EXPECT_EQ(formats, 1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "shown counted 7");
  EXPECT_EQ(records[1].message, "literal 100% %s done");
  EXPECT_EQ(records[0].source.rfind("TestBody:", 0), 0u) << records[0].source;
  logging::close();
  EXPECT_TRUE(capture->closed());
  EXPECT_FALSE(logging::enabled(Level::Critical));
  logging::error("after close {}", Counted{&formats});
  EXPECT_EQ(formats, 1);
  EXPECT_EQ(capture->records().size(), 2u);
  restoreStartTable();
}

// Several threads log, some at CRITICAL through the default writer's bounded queue, while the
// calling thread closes the facility under them. Standard output goes to `path` meanwhile.
// Returns whether the capture writer was closed.
bool closeWhileLogging(const std::string& path) {
  std::fflush(stdout);
  const int savedStdout = ::dup(STDOUT_FILENO);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  restoreStartTable();
  auto capture = std::make_shared<test::CaptureWriter>();
  logging::addWriter("capture", Level::Info, capture);
  std::atomic<int> started{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([t, &started] {
      ++started;
      for (int i = 0; i < 2000; ++i) {
        if (i % 20 == 0) {
          logging::dispatch(Level::Critical, std::source_location::current(),
                            fmt::format("worker {} line {}", t, i));
        } else {
          logging::info("worker {} line {}", t, i);
        }
      }
    });
  }
  while (started < 4) std::this_thread::yield();
  logging::close();  // returns once the default writer has printed what it had queued
  for (auto& w : workers) w.join();
  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);
  restoreStartTable();
  return capture->closed();
}

TEST(LogFacility, CloseWhileOtherThreadsLog) {
  test::TempDir dir;
  const std::string path = dir / "stdout.txt";
  EXPECT_TRUE(closeWhileLogging(path));
  std::ifstream in(path);
  std::string line;
  // Every line whole: nothing torn or interleaved.
  while (std::getline(in, line)) {
    size_t tag = line.find("] [CRIT] (closeWhileLogging:");
    ASSERT_NE(tag, std::string::npos) << line;
    EXPECT_EQ(line.substr(0, 1), "[") << line;
    size_t close = line.find(") ", tag);
    ASSERT_NE(close, std::string::npos) << line;
    int worker = -1, number = -1;
    char tail = 0;
    EXPECT_EQ(std::sscanf(line.c_str() + close + 2, "worker %d line %d%c", &worker, &number, &tail),
              2)
        << line;
  }
}

// The line of the crash call in crashNow, which the default writer's source field names.
constexpr int kCrashLine = __LINE__ + 2;
[[noreturn]] void crashNow() {
  logging::crash("crashed at {} of {}", 3, "pages");
}

// Sends standard output to `path`, logs a few CRITICAL lines to the default writer and crashes.
void crashWithStdoutIn(const std::string& path) {
  test::ZoneGuard utc("UTC");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::fflush(stdout);  // what the test runner printed belongs to the old standard output
  ::dup2(fd, STDOUT_FILENO);
  logging::addConsoleWriter(Level::Error);
  logging::info("not shown");
  crashNow();
}

TEST(LogFacility, CrashPrintsBothLinesAndExitsTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fixed name: the threadsafe style runs the test again in the child, which must find it.
  std::string path = ::testing::TempDir() + "quorlet_crash_stdout.txt";
  EXPECT_EXIT(crashWithStdoutIn(path), ::testing::ExitedWithCode(2), "^crashed at 3 of pages\n$");
  std::string out = test::readFile(path);
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 2u) << out;
  std::sort(got.begin(), got.end());
  // The default writer's line starts with "[", the coloured one with the escape character.
  EXPECT_EQ(got[0].substr(0, 5), "\033[90m");
  EXPECT_EQ(got[0].substr(13),
            "\033[0m \033[1m\033[31mCRIT\033[0m \033[0mcrashed at 3 of pages\033[0m");
  std::string plain = got[1];
  ASSERT_GE(plain.size(), 26u);
  EXPECT_EQ(plain.substr(0, 1), "[");
  EXPECT_EQ(plain.substr(9, 5), " UTC ");
  EXPECT_EQ(plain.substr(24),
            fmt::format("] [CRIT] (crashNow:{}) crashed at 3 of pages", kCrashLine));
  ::unlink(path.c_str());
}

}  // namespace

// What a non-blocking pipe holds now.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// An overlay (the progress line) is told of every line, and the line is written while it is
// out of the way: nothing before the overlay's call, the whole line by its end.
TEST_F(UtcZone, ColorLogWriterWritesEachLineInsideTheOverlay) {
  struct Recording final : logging::ConsoleOverlay {
    explicit Recording(int fd) : fd(fd) {}
    void aroundLogLine(const std::function<void()>& writeLine) override {
      const std::string before = drain(fd);
      writeLine();
      seen.push_back(before + "|" + drain(fd));
    }
    int fd;
    std::vector<std::string> seen;
  };
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  auto overlay = std::make_shared<Recording>(fds[0]);
  logging::ColorLogWriter writer(fds[1], overlay);
  logging::Record one{Level::Warning, at(kMorning), "f:1", "one"};
  logging::Record two{Level::Info, at(kMorning), "f:2", "two"};
  writer.write(one);
  writer.write(two);
  close(fds[1]);
  close(fds[0]);
  EXPECT_EQ(overlay->seen, (std::vector<std::string>{"|" + logging::colorLine(one),
                                                     "|" + logging::colorLine(two)}));
}

// A pipe splits writes larger than its atomic size, so long lines written at once from several
// threads must still arrive whole, one after another.
TEST(ColorLogWriter, LongLinesFromManyThreadsStayWholeOnAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 50;
  constexpr size_t kMessageSize = 20000;

  std::string received;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });

  {
    logging::ColorLogWriter writer(fds[1]);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&writer, t] {
        logging::Record record{Level::Info, std::chrono::system_clock::now(), "f:1",
                               std::string(kMessageSize, static_cast<char>('a' + t))};
        for (int i = 0; i < kLinesEach; ++i) writer.write(record);
      });
    }
    for (auto& w : writers) w.join();
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);

  std::istringstream lines(received);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    const size_t start = line.find("\033[0m \033[0m");
    ASSERT_NE(start, std::string::npos);
    const std::string message = line.substr(start + 9, kMessageSize);
    ASSERT_EQ(message.find_first_not_of(message[0]), std::string::npos) << "mixed line " << count;
    ASSERT_EQ(line.substr(start + 9 + kMessageSize), "\033[0m");
  }
  EXPECT_EQ(count, kThreads * kLinesEach);
}
