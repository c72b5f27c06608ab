// A settle runner whose threads the system will not all start says so before anything is posted,
// and still joins those it started.

#include "flow/settle_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>

#include "flow/thread_start.h"

namespace {

using namespace quorlet;

TEST(SettleRunner, AThreadThatCannotStartIsItsError) {
  for (int refusedStart : {0, 1, 2}) {
    SCOPED_TRACE(refusedStart);
    std::atomic<int> starts{0};
    ThreadStartFault fault(
        [&](std::string_view role) { return role == "settling" && starts++ == refusedStart; });
    SettleRunner<int> runner(3, [](int) { ADD_FAILURE() << "nothing was posted"; });
    ASSERT_FALSE(runner.started());
    EXPECT_EQ(runner.started().error().message,
              "start settling thread failed[resource temporarily unavailable]");
    // None is started after the refused one.
    EXPECT_EQ(starts, refusedStart + 1);
  }
}

TEST(SettleRunner, StartedWhenEveryThreadIs) {
  std::atomic<int> settled{0};
  {
    SettleRunner<int> runner(2, [&](int job) { settled += job; });
    ASSERT_TRUE(runner.started());
    runner.post(1);
    runner.post(2);
  }
  EXPECT_EQ(settled, 3);
  SettleRunner<int> onThePoster(0, [](int) {});
  EXPECT_TRUE(onThePoster.started());
}

}  // namespace
