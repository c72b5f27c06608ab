#pragma once

// The process environment, read through an interface so that tests can supply their own
// variables without touching the real ones (tests/support/map_environment.h).

#include <optional>
#include <string>
#include <string_view>

namespace quorlet {

class Environment {
 public:
  virtual ~Environment() = default;

  // The variable's value; none when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;

  // The value, empty when the variable is not set: for variables where unset and empty mean the
  // same (those of the AWS tools).
  std::string valueOrEmpty(std::string_view name) const { return get(name).value_or(""); }
};

// getenv(3). Only read, so it is as thread-safe as the process leaves its environment.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace quorlet
