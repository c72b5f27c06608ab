#include "value/encode.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace quorlet {
namespace {

// Exponents of the first digit beyond which a number is written in scientific notation. DynamoDB
// holds magnitudes from 1E-130 to below 1E+126, so every number read from a table is written in
// plain notation, which every client reads; only values that no table can hold, whose plain text
// could be as long as their exponent, are not.
constexpr int64_t kPlainLowest = -130;
constexpr int64_t kPlainHighest = 126;

std::string plainText(const DecimalForm& form) {
  const std::string_view digits = form.digits;
  const int64_t exponent = form.exponent;
  std::string text;
  if (form.negative) text += '-';
  if (exponent < 0) {
    text += "0.";
    text.append(static_cast<size_t>(-exponent - 1), '0');
    text += digits;
    return text;
  }
  const auto whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    text += digits;
    text.append(whole - digits.size(), '0');
    return text;
  }
  text += digits.substr(0, whole);
  text += '.';
  text += digits.substr(whole);
  return text;
}

std::string scientificText(const DecimalForm& form) {
  std::string text;
  if (form.negative) text += '-';
  text += form.digits.front();
  if (form.digits.size() > 1) {
    text += '.';
    text += form.digits.substr(1);
  }
  text += 'E';
  text += std::to_string(form.exponent);
  return text;
}

class Encoder {
 public:
  bool encodeMap(const ValueMap& in, AttributeMap& out) {
    out.reserve(in.size());
    for (const auto& [name, value] : in) {
      out.push_back({name, {}});
      if (!encodeValue(value, out.back().second)) return false;
    }
    return true;
  }

  Error takeError() { return std::move(*error_); }

 private:
  bool encodeValue(const Value& in, AttributeValue& out) {
    switch (in.kind()) {
      case Value::Kind::Null:
        out.emplaceNull() = true;
        return true;
      case Value::Kind::Bool:
        out.emplaceBool() = std::get<bool>(in.v);
        return true;
      case Value::Kind::Number:
        return number(std::get<Number>(in.v), out.emplaceN());
      case Value::Kind::String:
        out.emplaceS() = std::get<std::string>(in.v);
        return true;
      case Value::Kind::Bytes:
        out.emplaceB() = std::get<Bytes>(in.v).data;
        return true;
      case Value::Kind::List: {
        const auto& list = std::get<ValueList>(in.v);
        auto& encoded = out.emplaceL();
        encoded.resize(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
          if (!encodeValue(list[i], encoded[i])) return false;
        }
        return true;
      }
      case Value::Kind::Map:
        return encodeMap(std::get<ValueMap>(in.v), out.emplaceM());
      case Value::Kind::StringSet:
        out.emplaceSS() = std::get<StringSet>(in.v).items;
        return true;
      case Value::Kind::NumberSet: {
        const auto& set = std::get<NumberSet>(in.v).items;
        auto& encoded = out.emplaceNS();
        encoded.resize(set.size());
        for (size_t i = 0; i < set.size(); ++i) {
          if (!number(set[i], encoded[i])) return false;
        }
        return true;
      }
      case Value::Kind::BinarySet:
        out.emplaceBS() = std::get<BinarySet>(in.v).items;
        return true;
    }
    return true;
  }

  bool number(const Number& in, std::string& out) {
    auto text = numberWireText(in);
    if (!text) {
      error_ = std::move(text.error());
      return false;
    }
    out = std::move(*text);
    return true;
  }

  std::optional<Error> error_;
};

}  // namespace

Result<std::string> numberWireText(const Number& number) {
  if (!std::isfinite(number.nearest())) {
    return fail(ErrorCode::InvalidInput, "number is not finite");
  }
  char scratch[32];
  DecimalForm form = DecimalForm::of(number, scratch);
  if (form.digits.empty()) return std::string("0");
  if (form.exponent < kPlainLowest || form.exponent > kPlainHighest) return scientificText(form);
  return plainText(form);
}

Result<AttributeMap> encodeAttributeMap(const ValueMap& map) {
  Encoder encoder;
  AttributeMap out;
  if (!encoder.encodeMap(map, out)) return tl::unexpected(encoder.takeError());
  return out;
}

}  // namespace quorlet
