#pragma once

// One side's read units added up across the parts of a sliced check.
//
// Each part writes its units as the shortest text of a double. Adding those doubles in binary
// would show its rounding in the merged report (0.1 + 0.2 written as 0.30000000000000004), so the
// parts' figures are added exactly in decimal and the sum is written as the run writes read
// units: the shortest text of its nearest double, in the report's number form. Not thread-safe;
// one per side of a merged summary.

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace quorlet {

class UnitSum {
 public:
  UnitSum();

  // Adds a part's figure, finite and at least 0. Fails when the sum's nearest double is beyond
  // the largest one (the report could not write it); the sum is then of no further use.
  Status add(double units);

  // The sum's nearest double.
  double value() const { return nearest_; }

  // Appends value() as the report writes a summary's read units.
  void appendTo(std::string& out) const;

 private:
  // digits_[i] is the decimal digit of 10^(i + kLowestExponent): every digit of the shortest text
  // of any double, and of sums up to the largest double, has its place.
  static constexpr int kLowestExponent = -345;
  static constexpr int kHighestExponent = 310;
  std::vector<uint8_t> digits_;
  double nearest_ = 0;
};

}  // namespace quorlet
