#include "cli/banner.h"

namespace quorlet {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The box is 60 columns inside its borders.
std::string top() {
  return "╔" + repeat("═", 60) + "╗";
}
std::string bottom() {
  return "╚" + repeat("═", 60) + "╝";
}

}  // namespace

Banner startBanner() {
  return {top(), "║" + repeat(" ", 17) + "Quorlet - Data Consistency" + repeat(" ", 17) + "║",
          bottom()};
}

Banner completionBanner() {
  return {top(), "║" + repeat(" ", 22) + "Completed" + repeat(" ", 29) + "║", bottom()};
}

}  // namespace quorlet
