#pragma once

// Reading the decimal number text that DynamoDB sends in N and NS members.

#include <string_view>

#include "common/error.h"

namespace quorlet {

// The text correctly rounded to the nearest double (ties to even). Accepts an optional sign,
// digits with an optional decimal point and an optional exponent; magnitudes below the smallest
// subnormal become a signed zero. Fails with "invalid syntax" or "value out of range".
Result<double> parseNumber(std::string_view text);

}  // namespace quorlet
