#pragma once

// Wall-clock time behind an interface, so expiry and renewal are tested without waiting.

#include <chrono>

namespace quorlet {

class Clock {
 public:
  virtual ~Clock() = default;
  // Safe to call from any thread.
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace quorlet
