// The real credential_process runner, with /bin/sh commands.

#include "auth/process_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace quorlet {
namespace {

using namespace std::chrono_literals;

TEST(PosixProcessRunner, CapturesStandardOutputAndTheExitStatus) {
  PosixProcessRunner runner;
  auto printed = runner.run(R"(printf '{"Version": 1}\n'; echo to-stderr >&2)", 10s);
  ASSERT_TRUE(printed) << printed.error().message;
  EXPECT_FALSE(printed->signalled);
  EXPECT_EQ(printed->status, 0);
  EXPECT_EQ(printed->standardOutput, "{\"Version\": 1}\n");

  auto failed = runner.run("echo partial; exit 3", 10s);
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ(failed->status, 3);
  EXPECT_EQ(failed->standardOutput, "partial\n");

  auto killed = runner.run("kill -KILL $$", 10s);
  ASSERT_TRUE(killed) << killed.error().message;
  EXPECT_TRUE(killed->signalled);
  EXPECT_EQ(killed->status, 9);

  // Standard input is empty, so a helper that reads it does not hang.
  auto reader = runner.run("cat; echo done", 10s);
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ(reader->standardOutput, "done\n");
}

TEST(PosixProcessRunner, TimeLimitAndOutputLimit) {
  PosixProcessRunner runner;
  auto slow = runner.run("sleep 30", 200ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "did not finish within 200 ms");

  // Closing standard output does not end the wait for the process itself.
  auto lingering = runner.run("exec >/dev/null; sleep 30", 200ms);
  ASSERT_FALSE(lingering);
  EXPECT_EQ(lingering.error().message, "did not finish within 200 ms");

  auto chatty = runner.run("head -c 2000000 /dev/zero", 10s);
  ASSERT_FALSE(chatty);
  EXPECT_EQ(chatty.error().message, "printed more than 1048576 bytes");
}

}  // namespace
}  // namespace quorlet
