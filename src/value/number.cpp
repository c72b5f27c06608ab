#include "value/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "value/text.h"

namespace quorlet {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// What the grammar check learns on the way: enough to tell an out-of-range result apart as
// overflow or underflow, and the number's exact decimal value.
struct Shape {
  bool valid = false;
  bool negative = false;
  size_t start = 0;  // first character after a leading '+', where from_chars begins
  // The significant digits, from the first non-zero one to the last non-zero one, as positions
  // in the text (a decimal point may lie between them); empty when the value is zero.
  size_t firstDigit = 0;
  size_t lastDigit = 0;
  size_t digitCount = 0;
  // Decimal exponent of the first non-zero digit (the value is d.ddd times ten to this), only
  // meaningful when digitCount > 0; clamped to kExponentLimit either way.
  int64_t leadExponent = 0;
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
  int64_t mantissaDigits = 0;
  int64_t firstNonZero = -1;  // index among all mantissa digits
  int64_t lastNonZero = -1;
  const auto digit = [&](size_t at) {
    if (s[at] != '0') {
      if (firstNonZero < 0) {
        firstNonZero = mantissaDigits;
        shape.firstDigit = at;
      }
      lastNonZero = mantissaDigits;
      shape.lastDigit = at;
    }
    ++mantissaDigits;
  };
  while (i < s.size() && isDigit(s[i])) {
    digit(i++);
    ++intDigits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) digit(i++);
  }
  if (mantissaDigits == 0) return shape;

  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negativeExponent = s[i] == '-';
      ++i;
    }
    if (i >= s.size() || !isDigit(s[i])) return shape;
    while (i < s.size() && isDigit(s[i])) {
      exponent = std::min(exponent * 10 + (s[i] - '0'), kExponentLimit);
      ++i;
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != s.size()) return shape;

  shape.valid = true;
  if (firstNonZero >= 0) {
    shape.digitCount = static_cast<size_t>(lastNonZero - firstNonZero + 1);
    shape.leadExponent =
        std::clamp(intDigits - firstNonZero - 1 + exponent, -kExponentLimit, kExponentLimit);
  }
  return shape;
}

Error conversionError(std::string_view text, std::string_view reason) {
  std::string message = "ParseFloat: parsing ";
  message += quoteString(text);
  message += ": ";
  message += reason;
  return Error{std::move(message), ErrorCode::InvalidInput};
}

// The shortest round-trip digits of a finite, non-zero double and the exponent of the first.
std::string_view shortestDigits(double value, char (&scratch)[32], int64_t& exponent) {
  char buf[40];
  const char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const char* p = buf;
  if (*p == '-') ++p;
  size_t count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') scratch[count++] = *p;
  }
  int parsed = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, parsed);
  exponent = parsed;
  return {scratch, count};
}

}  // namespace

bool operator==(const Number& a, const Number& b) {
  if (a.digits_.empty() != b.digits_.empty()) return false;
  if (a.digits_.empty()) return a.nearest_ == b.nearest_;  // 0 == -0
  return a.negative_ == b.negative_ && a.exponent_ == b.exponent_ && a.digits_ == b.digits_;
}

DecimalForm DecimalForm::of(const Number& number, char (&scratch)[32]) {
  if (!number.digits_.empty()) return {number.negative_, number.digits_, number.exponent_};
  DecimalForm form;
  form.negative = std::signbit(number.nearest_);
  if (number.nearest_ != 0) form.digits = shortestDigits(number.nearest_, scratch, form.exponent);
  return form;
}

void appendDecimal(std::string& out, const DecimalForm& form, const DecimalNotation& notation) {
  if (form.negative) out += '-';
  const std::string_view digits = form.digits;
  if (digits.empty()) {
    out += '0';
    return;
  }
  const int64_t exponent = form.exponent;
  if (exponent >= notation.minPlain && exponent <= notation.maxPlain) {
    if (exponent >= 0) {
      const size_t whole = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out.append(digits);
        out.append(whole - digits.size(), '0');
      } else {
        out.append(digits.substr(0, whole));
        out += '.';
        out.append(digits.substr(whole));
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits);
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits.substr(1));
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  const uint64_t magnitude = exponent < 0 ? 0 - static_cast<uint64_t>(exponent) : exponent;
  char buf[24];
  const size_t length = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, magnitude).ptr - buf);
  const int width = exponent < 0 ? notation.negativeExponentDigits : notation.positiveExponentDigits;
  if (length < static_cast<size_t>(width)) out.append(static_cast<size_t>(width) - length, '0');
  out.append(buf, length);
}

Result<Number> parseNumber(std::string_view text) {
  const Shape shape = inspect(text);
  if (!shape.valid) return tl::unexpected(conversionError(text, "invalid syntax"));

  Number number;
  const char* first = text.data() + shape.start;
  const char* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(first, last, number.nearest_, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both directions alike. A value of at least one that does not fit
    // overflowed; anything smaller underflowed and is a signed zero, as the nearest double.
    if (shape.digitCount > 0 && shape.leadExponent >= 0) {
      return tl::unexpected(conversionError(text, "value out of range"));
    }
    number.nearest_ = shape.negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || ptr != last) {
    return tl::unexpected(conversionError(text, "invalid syntax"));
  }
  if (shape.digitCount == 0) return number;

  // Up to 15 significant digits within the normal range, the double's shortest text is the
  // number itself (any such decimal survives the trip to a double and back); only longer or more
  // extreme numbers need the comparison.
  if (shape.digitCount <= 15 && shape.leadExponent >= -307 && shape.leadExponent <= 307) {
    return number;
  }
  std::string digits;
  digits.reserve(shape.digitCount);
  for (size_t i = shape.firstDigit; i <= shape.lastDigit; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  if (number.nearest_ != 0 && std::isfinite(number.nearest_)) {
    char scratch[32];
    int64_t exponent = 0;
    if (shortestDigits(number.nearest_, scratch, exponent) == digits &&
        exponent == shape.leadExponent) {
      return number;
    }
  }
  number.digits_ = std::move(digits);
  number.exponent_ = shape.leadExponent;
  number.negative_ = shape.negative;
  return number;
}

}  // namespace quorlet
