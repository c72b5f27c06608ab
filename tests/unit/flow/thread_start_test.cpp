// Threads started as values: a start the system refuses is an error to return, and a test can
// have chosen starts refused.

#include "flow/thread_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "flow/background_worker.h"

namespace {

using namespace quorlet;

TEST(StartThread, RunsTheBody) {
  std::atomic<bool> ran{false};
  auto thread = startThread("test", [&] { ran = true; });
  ASSERT_TRUE(thread) << thread.error().message;
  thread->join();
  EXPECT_TRUE(ran);
}

TEST(StartThread, ARefusedStartIsAnErrorAndRunsNothing) {
  std::atomic<int> asked{0};
  ThreadStartFault fault([&](std::string_view role) {
    ++asked;
    return role == "scanner";
  });
  std::atomic<bool> ran{false};
  auto refused = startThread("scanner", [&] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "start scanner thread failed[resource temporarily unavailable]");
  EXPECT_TRUE(refused.error().is(ErrorCode::Io));
  auto other = startThread("decoder", [] {});
  ASSERT_TRUE(other);
  other->join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(fault.refused(), 1);
}

TEST(StartThread, TheSystemsReasonIsWordedAsOtherErrors) {
  EXPECT_EQ(threadStartError("I/O", EAGAIN).message,
            "start I/O thread failed[resource temporarily unavailable]");
  EXPECT_EQ(threadStartError("progress", ENOMEM).message,
            "start progress thread failed[cannot allocate memory]");
}

// Without a thread of its own, the background worker runs a task on the thread that posts it:
// late, but not lost.
TEST(BackgroundWorker, RunsTheTaskOnThePostingThreadWhenItCannotStartOne) {
  BackgroundWorker worker;
  std::thread::id ranOn;
  {
    ThreadStartFault fault([](std::string_view role) { return role == "background"; });
    worker.post([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(fault.refused(), 1);
  }
  // Once a thread can be started, tasks go to it again.
  std::atomic<bool> done{false};
  std::thread::id later;
  worker.post([&] {
    later = std::this_thread::get_id();
    done = true;
  });
  while (!done) std::this_thread::yield();
  EXPECT_NE(later, std::this_thread::get_id());
}

}  // namespace
