#pragma once

// The environment variables the credential chain reads, captured once so that lookups are
// repeatable and tests can state exactly what is set. Immutable after construction: safe to read
// from any thread.

#include <map>
#include <string>
#include <string_view>

namespace quorlet {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> variables)
      : variables_(std::move(variables)) {}

  // A copy of the process's environment at the time of the call.
  static Environment ofProcess();

  // The variable's value; empty when it is unset or set to an empty text (the AWS tools treat
  // both alike).
  std::string get(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace quorlet
