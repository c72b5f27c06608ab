#pragma once

// Runs an external command and captures what it prints, for profiles that obtain credentials
// from a helper program (`credential_process`).

#include <chrono>
#include <string>

#include "common/error.h"

namespace quorlet {

struct ProcessOutput {
  bool signalled = false;  // ended by a signal: `status` is the signal number
  int status = 0;          // the exit status otherwise
  std::string standardOutput;
};

// Implementations must allow calls from any thread.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs `command` through the shell and waits for it to end, at most `limit`: past that it is
  // killed and an error says so. Standard input is empty; standard error and the environment
  // are the calling process's. The error texts never contain the command's output (it carries
  // secrets).
  virtual Result<ProcessOutput> run(const std::string& command,
                                    std::chrono::milliseconds limit) = 0;
};

// The real thing: /bin/sh -c COMMAND through posix_spawn, in a process group of its own so that
// killing it on time-out also ends whatever it started. Output beyond kMaxOutputBytes is refused.
class PosixProcessRunner final : public ProcessRunner {
 public:
  static constexpr size_t kMaxOutputBytes = 1 << 20;
  Result<ProcessOutput> run(const std::string& command, std::chrono::milliseconds limit) override;
};

}  // namespace quorlet
