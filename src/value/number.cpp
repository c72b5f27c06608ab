#include "value/number.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "value/text.h"

namespace quorlet {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// What the grammar check learns on the way, so that an out-of-range result can be told apart
// as overflow or underflow without reading the text twice.
struct Shape {
  bool valid = false;
  bool negative = false;
  size_t start = 0;  // first character after a leading '+', where from_chars begins
  // Decimal exponent of the first non-zero digit (the value is d.ddd times ten to this), only
  // meaningful when hasNonZero; saturated so that absurd exponents cannot overflow.
  int64_t leadExponent = 0;
  bool hasNonZero = false;
};

// DynamoDB numbers are plain decimals. Checking the grammar here keeps out what from_chars would
// otherwise accept (inf, nan, infinity), which no table can hold and which would make an item
// unequal to itself.
Shape inspect(std::string_view s) {
  Shape shape;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    shape.negative = s[i] == '-';
    ++i;
  }
  // from_chars takes '-' but not '+'.
  shape.start = (i == 1 && s[0] == '+') ? 1 : 0;

  int64_t intDigits = 0;
  int64_t firstNonZero = -1;  // index among all mantissa digits
  int64_t digitCount = 0;
  while (i < s.size() && isDigit(s[i])) {
    if (firstNonZero < 0 && s[i] != '0') firstNonZero = digitCount;
    ++digitCount;
    ++intDigits;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) {
      if (firstNonZero < 0 && s[i] != '0') firstNonZero = digitCount;
      ++digitCount;
      ++i;
    }
  }
  if (digitCount == 0) return shape;

  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negativeExponent = s[i] == '-';
      ++i;
    }
    if (i >= s.size() || !isDigit(s[i])) return shape;
    constexpr int64_t kCap = int64_t{1} << 40;
    while (i < s.size() && isDigit(s[i])) {
      if (exponent < kCap) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != s.size()) return shape;

  shape.valid = true;
  if (firstNonZero >= 0) {
    shape.hasNonZero = true;
    shape.leadExponent = intDigits - firstNonZero - 1 + exponent;
  }
  return shape;
}

Error conversionError(std::string_view text, std::string_view reason) {
  std::string message = "ParseFloat: parsing ";
  message += quoteString(text);
  message += ": ";
  message += reason;
  return Error{std::move(message)};
}

}  // namespace

Result<double> parseNumber(std::string_view text) {
  const Shape shape = inspect(text);
  if (!shape.valid) return tl::unexpected(conversionError(text, "invalid syntax"));

  double value = 0;
  const char* first = text.data() + shape.start;
  const char* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both directions alike. A value of at least one that does not fit
    // overflowed; anything smaller underflowed and is a signed zero, as the nearest double.
    if (shape.hasNonZero && shape.leadExponent >= 0) {
      return tl::unexpected(conversionError(text, "value out of range"));
    }
    return shape.negative ? -0.0 : 0.0;
  }
  if (ec != std::errc{} || ptr != last) {
    return tl::unexpected(conversionError(text, "invalid syntax"));
  }
  return value;
}

}  // namespace quorlet
