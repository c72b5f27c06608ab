#pragma once

// The words of a check's fatal errors (check/check_failure.h): the one line the run ends with,
// byte for byte as the driver prints it, the check's label in front where the line has one.
// Stateless; safe to call from any thread.

#include <string>
#include <string_view>

#include "check/check_failure.h"
#include "common/error.h"

namespace quorlet {

// The line that says what failed. `label` is the check's ("documentChecker[0] with ...").
std::string fatalLine(const CheckFailure& failure, std::string_view label);

// The same line as the run's error, with the code of the failure's cause.
Error fatalError(const CheckFailure& failure, std::string_view label);

}  // namespace quorlet
