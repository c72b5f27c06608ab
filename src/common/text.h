#pragma once

// Small text helpers shared by the log lines of several parts.

#include <algorithm>
#include <string>

namespace quorlet {

// The text on one line: every line feed becomes a blank, as log lines quote multi-line errors.
inline std::string joinLines(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace quorlet
