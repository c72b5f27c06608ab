#include "run/signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "flow/thread_start.h"

namespace quorlet {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::start(StopRequest& stop) {
  const sigset_t set = stopSignals();
  const int signalFd = signalfd(-1, &set, SFD_CLOEXEC);
  if (signalFd < 0) return fail(ErrorCode::Io, "signalfd: " + std::string(std::strerror(errno)));
  File signals = File::adopt(signalFd, "signalfd");
  const int wakeFd = eventfd(0, EFD_CLOEXEC);
  if (wakeFd < 0) return fail(ErrorCode::Io, "eventfd: " + std::string(std::strerror(errno)));
  std::unique_ptr<SignalWatcher> watcher(
      new SignalWatcher(stop, std::move(signals), File::adopt(wakeFd, "eventfd")));
  auto thread = startThread("signal watcher", [self = watcher.get()] { self->watch(); });
  if (!thread) return tl::unexpected(thread.error());
  watcher->thread_ = std::move(*thread);
  return watcher;
}

SignalWatcher::SignalWatcher(StopRequest& stop, File signals, File wake)
    : stop_(stop), signals_(std::move(signals)), wake_(std::move(wake)) {}

SignalWatcher::~SignalWatcher() {
  const uint64_t one = 1;
  // An eventfd write of 1 fails only when its counter is full, which this one never is.
  static_cast<void>(wake_.writeAll({reinterpret_cast<const char*>(&one), sizeof one}));
  if (thread_.joinable()) thread_.join();
}

void SignalWatcher::watch() {
  pollfd fds[] = {{signals_.fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  for (;;) {
    if (retryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    auto read = signals_.read(reinterpret_cast<char*>(&info), sizeof info);
    if (!read || *read != sizeof info) continue;
    const int number = static_cast<int>(info.ssi_signo);
    int none = 0;
    if (!received_.compare_exchange_strong(none, number)) {
      // Whoever sends a second signal wants the process gone, not a tidy end.
      ::_exit(128 + number);
    }
    stop_.request(StopReason::Interrupted);
  }
}

}  // namespace quorlet
