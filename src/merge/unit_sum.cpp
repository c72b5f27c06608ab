#include "merge/unit_sum.h"

#include <cmath>

#include "report/json_writer.h"
#include "value/number.h"

namespace quorlet {

UnitSum::UnitSum() : digits_(kHighestExponent - kLowestExponent + 1, 0) {}

Status UnitSum::add(double units) {
  if (!std::isfinite(units) || !(units >= 0)) {
    return fail(ErrorCode::InvalidInput, "read units must be finite and at least 0");
  }
  char scratch[32];
  const DecimalForm form = DecimalForm::of(Number(units), scratch);
  // The digits of the addend from its lowest up, with the carry running up the sum.
  int carry = 0;
  int place =
      static_cast<int>(form.exponent) - static_cast<int>(form.digits.size()) + 1 - kLowestExponent;
  if (!form.digits.empty() && place < 0) {
    return fail(ErrorCode::InvalidInput, "read units finer than a double holds");
  }
  for (size_t i = form.digits.size(); i-- > 0; ++place) {
    const int digit = digits_[place] + (form.digits[i] - '0') + carry;
    digits_[place] = static_cast<uint8_t>(digit % 10);
    carry = digit / 10;
  }
  for (; carry != 0; ++place) {
    if (place >= static_cast<int>(digits_.size())) {
      return fail(ErrorCode::InvalidInput, "read units past the largest double");
    }
    const int digit = digits_[place] + carry;
    digits_[place] = static_cast<uint8_t>(digit % 10);
    carry = digit / 10;
  }

  // The exact sum as d.ddde±x, read back to its nearest double.
  int high = static_cast<int>(digits_.size()) - 1;
  while (high >= 0 && digits_[high] == 0) --high;
  if (high < 0) {
    nearest_ = 0;
    return {};
  }
  int low = 0;
  while (digits_[low] == 0) ++low;
  std::string text;
  text.reserve(static_cast<size_t>(high - low) + 8);
  for (int i = high; i >= low; --i) {
    text.push_back(static_cast<char>('0' + digits_[i]));
    if (i == high && i != low) text.push_back('.');
  }
  text.push_back('e');
  text += std::to_string(high + kLowestExponent);
  auto nearest = parseNumber(text);
  if (!nearest || !std::isfinite(nearest->nearest())) {
    return fail(ErrorCode::InvalidInput, "read units past the largest double");
  }
  nearest_ = nearest->nearest();
  return {};
}

void UnitSum::appendTo(std::string& out) const {
  // Always finite: add() refuses a sum that is not.
  static_cast<void>(appendJsonNumber(out, Number(nearest_)));
}

}  // namespace quorlet
