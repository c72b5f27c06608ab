#pragma once

// Numbers as DynamoDB holds them, and reading the decimal text it sends in N and NS members.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorlet {

// An exact decimal number. DynamoDB keeps up to 38 significant digits, more than a double holds,
// and two numbers that differ only past the seventeenth digit are different data.
//
// Most numbers are exactly what the shortest round-trip text of their nearest double says (1,
// 0.1, 1.5, 1e+21): such a number keeps only that double, its texts are those of the double, and
// it costs no allocation. Any other number (12345678901234567891, 1e-400) also keeps its own
// significant digits, and its texts are written with them. Either way two numbers are equal
// exactly when their decimal values are (1, 1.0 and 10E-1 are one number; 0 equals -0).
class Number {
 public:
  // Zero.
  Number() = default;
  // The number that the shortest round-trip text of `value` writes. NaN and the infinities are
  // kept as they are (decoding never yields one; the report refuses them).
  Number(double value) : nearest_(value) {}  // NOLINT: a double is a number

  // The value correctly rounded to a double (ties to even); a signed zero below the smallest
  // subnormal.
  double nearest() const { return nearest_; }

  // True when the number is the shortest text of nearest(); false when it keeps its own digits.
  bool isShortestOfDouble() const { return digits_.empty(); }

  friend bool operator==(const Number& a, const Number& b);

  // Reads a decimal text (see parseNumber).
  friend Result<Number> parseNumber(std::string_view text);

 private:
  double nearest_ = 0;
  // Only for a number that is not the shortest text of nearest_: its significant digits without
  // leading or trailing zeros, the decimal exponent of the first one (the value is
  // d.ddd x 10^exponent_) and its sign.
  std::string digits_;
  int64_t exponent_ = 0;
  bool negative_ = false;

  friend struct DecimalForm;
};

// A finite number as its texts write it: the sign, the significant digits and the decimal
// exponent of the first digit (1234.5 is "12345" and 3; zero has no digits).
struct DecimalForm {
  bool negative = false;
  std::string_view digits;
  int64_t exponent = 0;

  // The form of `number`, which must be finite. The digits of a number that keeps only its double
  // are written into `scratch` (shortest round-trip digits), which must outlive the result.
  static DecimalForm of(const Number& number, char (&scratch)[32]);
};

// How the texts write a decimal form: in plain notation while the exponent lies in [minPlain,
// maxPlain] (digits past the number's own are zeros), else as d[.ddd]e(+|-)X with at least the
// given number of exponent digits for each sign. The one formatter of numbers: the report's JSON
// and the values' default text form differ only in these.
struct DecimalNotation {
  int64_t minPlain;
  int64_t maxPlain;
  int positiveExponentDigits;
  int negativeExponentDigits;
};

// JSON: plain from 1e-6 up to (not including) 1e21; 1e+21, 1e-7.
inline constexpr DecimalNotation kJsonNotation{-6, 20, 2, 1};
// The default text form: plain from 1e-4 up to (not including) 1e6; 1e+06, 1e-05.
inline constexpr DecimalNotation kTextNotation{-4, 5, 2, 2};

// Appends the form's sign and digits (0 when it has none) in `notation`.
void appendDecimal(std::string& out, const DecimalForm& form, const DecimalNotation& notation);

// Numbers whose decimal exponent is beyond this many orders of magnitude (far outside anything a
// table can hold) keep this exponent instead, so that arithmetic on exponents never overflows.
inline constexpr int64_t kExponentLimit = 1'000'000'000'000'000;

// The text correctly rounded to the nearest double (ties to even), together with its exact
// decimal value. Accepts an optional sign, digits with an optional decimal point and an optional
// exponent; magnitudes below the smallest subnormal have a signed zero as their double. Fails
// with "invalid syntax", or "value out of range" when the magnitude is beyond the largest double.
Result<Number> parseNumber(std::string_view text);

}  // namespace quorlet
