#include "value/decode.h"

#include <optional>
#include <utility>

#include "value/number.h"

namespace quorlet {

namespace {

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
    // NULL wins whatever it carries; then the first present member in a fixed order decides.
    if (in.null) {
      out.v.emplace<std::monostate>();
    } else if (in.b) {
      out.v.emplace<Bytes>(Bytes{*in.b});
    } else if (in.boolean) {
      out.v.emplace<bool>(*in.boolean);
    } else if (in.bs) {
      out.v.emplace<BinarySet>(BinarySet{*in.bs});
    } else if (in.l) {
      auto& list = out.v.emplace<ValueList>();
      list.resize(in.l->size());
      for (size_t i = 0; i < list.size(); ++i) {
        if (!decodeValue((*in.l)[i], list[i])) return false;
      }
    } else if (in.m) {
      if (!decodeMap(*in.m, out.v.emplace<ValueMap>())) return false;
    } else if (in.n) {
      return readNumber(*in.n, out.v.emplace<Number>());
    } else if (in.ns) {
      auto& set = out.v.emplace<NumberSet>();
      set.items.resize(in.ns->size());
      for (size_t i = 0; i < set.items.size(); ++i) {
        if (!readNumber((*in.ns)[i], set.items[i])) return false;
      }
    } else if (in.s) {
      out.v.emplace<std::string>(*in.s);
    } else if (in.ss) {
      out.v.emplace<StringSet>(StringSet{*in.ss});
    } else {
      out.v.emplace<std::monostate>();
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

// Only numbers can fail to decode, and only the members that decoding reads: NULL wins over every
// other member, and a number is read only when nothing ahead of it in that order is present.
Result<void> checkValue(const AttributeValue& in);

Result<void> checkMap(const AttributeMap& in) {
  for (const auto& attribute : in) {
    if (auto checked = checkValue(attribute.second); !checked) return checked;
  }
  return {};
}

Result<void> checkValue(const AttributeValue& in) {
  if (in.null || in.b || in.boolean || in.bs) return {};
  if (in.l) {
    for (const auto& element : *in.l) {
      if (auto checked = checkValue(element); !checked) return checked;
    }
    return {};
  }
  if (in.m) return checkMap(*in.m);
  if (in.n) {
    if (auto number = parseNumber(*in.n); !number) return tl::unexpected(std::move(number.error()));
    return {};
  }
  if (in.ns) {
    for (const auto& text : *in.ns) {
      if (auto number = parseNumber(text); !number)
        return tl::unexpected(std::move(number.error()));
    }
  }
  return {};
}

}  // namespace

Result<void> checkDecodable(const AttributeMap& item) {
  return checkMap(item);
}

Result<ValueMap> decodeAttributeMap(const AttributeMap& item) {
  Decoder decoder;
  ValueMap out;
  if (!decoder.decodeMap(item, out)) return tl::unexpected(decoder.takeError());
  return out;
}

}  // namespace quorlet
