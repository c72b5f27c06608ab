// The number reader and the two text forms of a number. Input: one or two number texts, split at
// the first line break.
//
// Properties: every number's default text and JSON text are valid JSON numbers that read back
// as the same number; two numbers are equal exactly when an independent reading of their
// decimal values says so; the nearest double is the one strtod gives; a refused text is refused
// with one of the two reasons.

#include "value/number.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "check.h"
#include "report/json_writer.h"
#include "value/text.h"

namespace {

using namespace quorlet;
using quorlet::fuzz::isJsonNumber;

// A decimal text reduced by hand to sign, significant digits and the exponent of the first
// digit; nothing when the text is not a plain decimal or its exponent is beyond what the reader
// keeps exactly.
struct Decimal {
  bool negative = false;
  std::string digits;  // empty for zero
  int64_t exponent = 0;
};

std::optional<Decimal> reference(std::string_view s) {
  Decimal d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
  std::string mantissa;
  int64_t pointAt = -1;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      mantissa += s[i];
    } else if (s[i] == '.' && pointAt < 0) {
      pointAt = static_cast<int64_t>(mantissa.size());
    } else {
      break;
    }
  }
  if (mantissa.empty()) return std::nullopt;
  if (pointAt < 0) pointAt = static_cast<int64_t>(mantissa.size());
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size()) return std::nullopt;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      exponent = exponent * 10 + (s[i] - '0');
      if (exponent > 1'000'000'000'000) return std::nullopt;
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  const size_t first = mantissa.find_first_not_of('0');
  if (first == std::string::npos) return Decimal{};  // zero, whatever its sign
  const size_t last = mantissa.find_last_not_of('0');
  d.digits = mantissa.substr(first, last - first + 1);
  d.exponent = pointAt - static_cast<int64_t>(first) - 1 + exponent;
  return d;
}

bool sameValue(const Decimal& a, const Decimal& b) {
  if (a.digits.empty() || b.digits.empty()) return a.digits.empty() && b.digits.empty();
  return a.negative == b.negative && a.digits == b.digits && a.exponent == b.exponent;
}

std::optional<Number> readAndCheck(std::string_view text) {
  auto number = parseNumber(text);
  if (!number) {
    const std::string prefix = "ParseFloat: parsing " + quoteString(text) + ": ";
    const std::string& message = number.error().message;
    FUZZ_REQUIRE(message == prefix + "invalid syntax" || message == prefix + "value out of range",
                 message);
    return std::nullopt;
  }
  const std::string text1 = defaultText(Value{*number});
  std::string json;
  FUZZ_REQUIRE(appendJsonNumber(json, *number).has_value(), text);
  FUZZ_REQUIRE(isJsonNumber(text1), text, text1);
  FUZZ_REQUIRE(isJsonNumber(json), text, json);
  for (const std::string& written : {text1, json}) {
    auto again = parseNumber(written);
    FUZZ_REQUIRE(again.has_value(), text, written);
    FUZZ_REQUIRE(*again == *number, text, written);
    FUZZ_REQUIRE(defaultText(Value{*again}) == text1, text, written);
  }

  // The nearest double, as the C library rounds it.
  const std::string copy(text);
  errno = 0;
  const double libc = std::strtod(copy.c_str(), nullptr);
  if (std::isfinite(libc)) {
    FUZZ_REQUIRE(libc == number->nearest(), text, text1);
    FUZZ_REQUIRE(std::signbit(libc) == std::signbit(number->nearest()), text, text1);
  }
  return std::move(*number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string_view a = input.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? a : input.substr(cut + 1);
  const auto na = readAndCheck(a);
  const auto nb = readAndCheck(b);
  if (na && nb) {
    const auto ra = reference(a);
    const auto rb = reference(b);
    if (ra && rb) FUZZ_REQUIRE((*na == *nb) == sameValue(*ra, *rb), a, b);
  }
  return 0;
}
