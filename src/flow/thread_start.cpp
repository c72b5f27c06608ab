#include "flow/thread_start.h"

#include <atomic>
#include <cerrno>
#include <string>

#include "common/os_error.h"

namespace quorlet {
namespace {

std::atomic<ThreadStartFault*> installedFault{nullptr};

}  // namespace

Error threadStartError(std::string_view role, int err) {
  std::string message = "start ";
  message += role;
  message += " thread failed[" + osReason(err) + "]";
  return Error{std::move(message), ErrorCode::Io};
}

namespace detail {

int injectedThreadStartError(std::string_view role) {
  ThreadStartFault* fault = installedFault.load(std::memory_order_acquire);
  if (fault == nullptr || !fault->refuse_(role)) return 0;
  fault->refused_.fetch_add(1, std::memory_order_relaxed);
  return EAGAIN;
}

}  // namespace detail

ThreadStartFault::ThreadStartFault(std::function<bool(std::string_view role)> refuse)
    : refuse_(std::move(refuse)) {
  installedFault.store(this, std::memory_order_release);
}

ThreadStartFault::~ThreadStartFault() {
  installedFault.store(nullptr, std::memory_order_release);
}

int64_t ThreadStartFault::refused() const {
  return refused_.load(std::memory_order_relaxed);
}

}  // namespace quorlet
