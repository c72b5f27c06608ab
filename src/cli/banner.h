#pragma once

#include <string>

namespace quorlet {

// The three lines logged before the check starts and the three logged after it ends.
struct Banner {
  std::string top;
  std::string middle;
  std::string bottom;
};

Banner startBanner();
Banner completionBanner();

}  // namespace quorlet
