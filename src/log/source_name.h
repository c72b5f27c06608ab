#pragma once

#include <string_view>

namespace quorlet::logging {

// The bare name of a function from a compiler's full signature text
// ("void check::DocumentChecker::run(int)" gives "run"); a lambda is named by its enclosing
// function.
std::string_view shortFunctionName(std::string_view signature);

}  // namespace quorlet::logging
