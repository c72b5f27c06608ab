#pragma once

#include <string>

namespace quorlet {

// quorlet's start-up failure path: the message and a newline on standard output, then the logging
// facility closed. Returns the exit status (2) for the driver to end with.
int startupFailure(const std::string& message);

}  // namespace quorlet
