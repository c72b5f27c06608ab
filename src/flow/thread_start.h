#pragma once

// Threads started as values. std::thread tells of a thread the system will not start (EAGAIN: a
// limit on threads or processes, or no memory for its stack) by throwing std::system_error,
// which nothing catches: the process would end through std::terminate, with a report that never
// got its end. Every thread of the program is started here instead, and a refusal is an Error
// that the caller returns like any other.
//
// ThreadStartFault lets a test have the system refuse chosen starts, so that what each owner of
// a thread does then can be tested without exhausting the machine. Thread-safe.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/error.h"

namespace quorlet {

// "start ROLE thread failed[resource temporarily unavailable]" (the system's reason, as the
// other error texts word it); code Io.
Error threadStartError(std::string_view role, int err);

namespace detail {
// The error errno `err` of a start refused by the fault in place, if any; 0 otherwise.
int injectedThreadStartError(std::string_view role);
}  // namespace detail

// Starts a thread running `body`; `role` names it in the error ("scanner", "I/O", ...).
template <typename F>
Result<std::thread> startThread(std::string_view role, F&& body) {
  if (int err = detail::injectedThreadStartError(role)) {
    return tl::unexpected(threadStartError(role, err));
  }
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    return tl::unexpected(threadStartError(role, e.code().value()));
  }
}

// For tests: while one lives, each start of a thread whose role `refuse` picks fails with EAGAIN
// before anything is started, as when the system refuses it. `refuse` is called from whichever
// thread starts one, and must be safe for that. One at a time.
class ThreadStartFault {
 public:
  explicit ThreadStartFault(std::function<bool(std::string_view role)> refuse);
  ~ThreadStartFault();
  ThreadStartFault(const ThreadStartFault&) = delete;
  ThreadStartFault& operator=(const ThreadStartFault&) = delete;

  // How many starts it refused so far.
  int64_t refused() const;

 private:
  friend int detail::injectedThreadStartError(std::string_view role);
  std::function<bool(std::string_view role)> refuse_;
  std::atomic<int64_t> refused_{0};
};

}  // namespace quorlet
