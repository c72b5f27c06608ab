#include "auth/process_runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/file.h"

namespace quorlet {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Closes a descriptor on every path out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

int remainingMs(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Ends the whole process group and reaps the child, so no zombie and no helper outlives the call.
void killAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  retryOnEintr([&] { return ::waitpid(pid, &status, 0); });
}

std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

}  // namespace

Result<ProcessOutput> PosixProcessRunner::run(const std::string& command,
                                              std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return fail(ErrorCode::Io, fmt::format("could not start: pipe: {}", std::strerror(errno)));
  }
  Descriptor readEnd(fds[0]);
  Descriptor writeEnd(fds[1]);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
  // Descriptors the rest of the program opened without close-on-exec stay out of the helper.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  SpawnAttributes attributes;
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(attributes.get(), 0);

  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, "/bin/sh", actions.get(), attributes.get(),
                                    const_cast<char* const*>(argv), environ);
  if (spawned != 0)
    return fail(ErrorCode::Io, fmt::format("could not start: {}", std::strerror(spawned)));
  writeEnd.reset();

  ProcessOutput out;
  char buffer[4096];
  for (;;) {
    pollfd poller{readEnd.get(), POLLIN, 0};
    const int ready = retryOnEintr([&] { return ::poll(&poller, 1, remainingMs(deadline)); });
    if (ready < 0) {
      const int err = errno;
      killAndReap(pid);
      return fail(ErrorCode::Io, fmt::format("reading its output failed: {}", std::strerror(err)));
    }
    if (ready == 0) {
      killAndReap(pid);
      return fail(ErrorCode::TimedOut, fmt::format("did not finish within {}", limitText(limit)));
    }
    const ssize_t n = retryOnEintr([&] { return ::read(readEnd.get(), buffer, sizeof buffer); });
    if (n < 0) {
      const int err = errno;
      killAndReap(pid);
      return fail(ErrorCode::Io, fmt::format("reading its output failed: {}", std::strerror(err)));
    }
    if (n == 0) break;
    if (out.standardOutput.size() + static_cast<size_t>(n) > kMaxOutputBytes) {
      killAndReap(pid);
      return fail(ErrorCode::InvalidInput,
                  fmt::format("printed more than {} bytes", kMaxOutputBytes));
    }
    out.standardOutput.append(buffer, static_cast<size_t>(n));
  }

  // Standard output is closed; the command normally ends right after. Poll for it so that one
  // which lingers still meets the time limit.
  for (;;) {
    int status = 0;
    const pid_t done = retryOnEintr([&] { return ::waitpid(pid, &status, WNOHANG); });
    if (done < 0)
      return fail(ErrorCode::Io, fmt::format("waiting for it failed: {}", std::strerror(errno)));
    if (done == pid) {
      out.signalled = WIFSIGNALED(status);
      out.status = out.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
      return out;
    }
    if (remainingMs(deadline) == 0) {
      killAndReap(pid);
      return fail(ErrorCode::TimedOut, fmt::format("did not finish within {}", limitText(limit)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quorlet
