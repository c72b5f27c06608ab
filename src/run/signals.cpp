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
  if (signalFd < 0) return fail("signalfd: " + std::string(std::strerror(errno)));
  const int wakeFd = eventfd(0, EFD_CLOEXEC);
  if (wakeFd < 0) {
    const std::string reason = std::strerror(errno);
    ::close(signalFd);
    return fail("eventfd: " + reason);
  }
  return std::unique_ptr<SignalWatcher>(new SignalWatcher(stop, signalFd, wakeFd));
}

SignalWatcher::SignalWatcher(StopRequest& stop, int signalFd, int wakeFd)
    : stop_(stop), signalFd_(signalFd), wakeFd_(wakeFd), thread_([this] { watch(); }) {}

SignalWatcher::~SignalWatcher() {
  const uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(signalFd_);
  ::close(wakeFd_);
}

void SignalWatcher::watch() {
  pollfd fds[] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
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
