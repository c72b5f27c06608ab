#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlet {

// Resolves a double-quoted text with backslash escapes, as a Go interpreted string literal
// reads: \a \b \f \n \r \t \v \\ \" \xhh \ooo \uhhhh \Uhhhhhhhh. Nothing when the text is not
// one well-formed literal.
std::optional<std::string> unquote(std::string_view quoted);

}  // namespace quorlet
