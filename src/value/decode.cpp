#include "value/decode.h"

#include <optional>
#include <utility>

#include "value/number.h"

namespace quorlet {

namespace {

using Member = AttributeValue::Member;

// The member of an attribute value that decoding reads: the only one it carries; of several (a
// broken answer), NULL wins whatever it carries, then the first present member in this fixed
// order decides. None: no member at all (decoded as null).
std::optional<Member> decodedMember(const AttributeValue& in) {
  if (in.empty()) return std::nullopt;
  if (in.single()) return in.member();
  if (in.null()) return Member::Null;
  if (in.b()) return Member::B;
  if (in.boolean()) return Member::Bool;
  if (in.bs()) return Member::BS;
  if (in.l()) return Member::L;
  if (in.m()) return Member::M;
  if (in.n()) return Member::N;
  if (in.ns()) return Member::NS;
  if (in.s()) return Member::S;
  return Member::SS;
}

// Decodes into the caller's slot rather than returning values, so that nested containers are
// built in place. Stops at the first number that cannot be read and keeps its error.
class Decoder {
 public:
  bool decodeMap(const AttributeMap& in, ValueMap& out) {
    for (const auto& [name, attribute] : in) {
      // A repeated name keeps its last value, as a map built from the wire would.
      Value& slot = out.try_emplace(out.end(), name)->second;
      if (!decodeValue(attribute, slot)) return false;
    }
    return true;
  }

  Error takeError() { return std::move(*error_); }

 private:
  bool decodeValue(const AttributeValue& in, Value& out) {
    const std::optional<Member> member = in.single() ? in.member() : decodedMember(in);
    if (!member) {
      out.v.emplace<std::monostate>();
      return true;
    }
    switch (*member) {
      case Member::Null:
        out.v.emplace<std::monostate>();
        break;
      case Member::B:
        out.v.emplace<Bytes>(Bytes{*in.b()});
        break;
      case Member::Bool:
        out.v.emplace<bool>(*in.boolean());
        break;
      case Member::BS:
        out.v.emplace<BinarySet>(BinarySet{*in.bs()});
        break;
      case Member::L: {
        auto& list = out.v.emplace<ValueList>();
        list.resize(in.l()->size());
        for (size_t i = 0; i < list.size(); ++i) {
          if (!decodeValue((*in.l())[i], list[i])) return false;
        }
        break;
      }
      case Member::M:
        return decodeMap(*in.m(), out.v.emplace<ValueMap>());
      case Member::N:
        return readNumber(*in.n(), out.v.emplace<Number>());
      case Member::NS: {
        auto& set = out.v.emplace<NumberSet>();
        set.items.resize(in.ns()->size());
        for (size_t i = 0; i < set.items.size(); ++i) {
          if (!readNumber((*in.ns())[i], set.items[i])) return false;
        }
        break;
      }
      case Member::S:
        out.v.emplace<std::string>(*in.s());
        break;
      case Member::SS:
        out.v.emplace<StringSet>(StringSet{*in.ss()});
        break;
    }
    return true;
  }

  bool readNumber(const std::string& text, Number& out) {
    auto number = parseNumber(text);
    if (!number) {
      error_ = std::move(number.error());
      return false;
    }
    out = std::move(*number);
    return true;
  }

  std::optional<Error> error_;
};

// Whether `text` is a number in the plainest notation, which parseNumber always reads: an optional
// minus, 1 to 20 digits, optionally a point and more digits, 40 characters at most. Below 10^20
// and at least 10^-38 when not zero, it can neither overflow nor underflow. Most numbers in items
// are such (counts, prices, times), and checking them so skips the conversion to a double.
bool plainlyReadable(std::string_view text) {
  constexpr size_t kMostWholeDigits = 20;
  constexpr size_t kLongest = 40;
  if (text.empty() || text.size() > kLongest) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  const size_t wholeStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t whole = i - wholeStart;
  if (whole == 0 || whole > kMostWholeDigits) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  const size_t fractionStart = ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i == text.size() && i > fractionStart;
}

// Only numbers can fail to decode, and only in the members that decoding reads. The walk keeps
// the first error and reports success as a flag, so that a well-formed item (nearly all) makes no
// error object per value.
class Checker {
 public:
  bool checkMap(const AttributeMap& in) {
    for (const auto& attribute : in) {
      if (!checkValue(attribute.second)) return false;
    }
    return true;
  }

  Error takeError() { return std::move(*error_); }

 private:
  bool checkValue(const AttributeValue& in) {
    // One member, as the service sends: only N, NS, L and M hold numbers.
    const std::optional<Member> member = in.single() ? in.member() : decodedMember(in);
    if (!member) return true;
    switch (*member) {
      case Member::L:
        for (const auto& element : *in.l()) {
          if (!checkValue(element)) return false;
        }
        return true;
      case Member::M:
        return checkMap(*in.m());
      case Member::N:
        return checkNumber(*in.n());
      case Member::NS:
        for (const auto& text : *in.ns()) {
          if (!checkNumber(text)) return false;
        }
        return true;
      default:
        return true;
    }
  }

  bool checkNumber(const std::string& text) {
    if (plainlyReadable(text)) return true;
    auto number = parseNumber(text);
    if (number) return true;
    error_ = std::move(number.error());
    return false;
  }

  std::optional<Error> error_;
};

}  // namespace

Result<void> checkDecodable(const AttributeMap& item) {
  Checker checker;
  if (checker.checkMap(item)) return {};
  return tl::unexpected(checker.takeError());
}

Result<ValueMap> decodeAttributeMap(const AttributeMap& item) {
  Decoder decoder;
  ValueMap out;
  if (!decoder.decodeMap(item, out)) return tl::unexpected(decoder.takeError());
  return out;
}

}  // namespace quorlet
