// The signal watcher's start: a thread the system will not start is its error.

#include "run/signals.h"

#include <gtest/gtest.h>

#include <string_view>

#include "flow/thread_start.h"

namespace {

using namespace quorlet;

TEST(SignalWatcher, AThreadThatCannotStartIsAnError) {
  StopRequest stop;
  {
    ThreadStartFault fault([](std::string_view role) { return role == "signal watcher"; });
    auto refused = SignalWatcher::start(stop);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "start signal watcher thread failed[resource temporarily unavailable]");
  }
  auto watcher = SignalWatcher::start(stop);
  ASSERT_TRUE(watcher) << watcher.error().message;
  EXPECT_EQ((*watcher)->received(), 0);
}

}  // namespace
