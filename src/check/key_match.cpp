#include "check/key_match.h"

#include <functional>
#include <optional>
#include <string_view>

#include "value/number.h"

namespace quorlet {
namespace {

std::optional<Number> numberOf(const AttributeValue& value) {
  if (!value.n()) return std::nullopt;
  auto number = parseNumber(*value.n());
  if (!number) return std::nullopt;
  return std::move(*number);
}

bool sameKeyValue(const AttributeValue& a, const AttributeValue& b) {
  if (a.n() && b.n()) {
    auto x = numberOf(a);
    auto y = numberOf(b);
    if (x && y) return *x == *y;
  }
  return a == b;
}

std::size_t valueHash(const AttributeValue* value) {
  if (!value) return 0;
  std::string_view text;
  char type = '?';
  if (value->s()) {
    text = *value->s();
    type = 'S';
  } else if (auto number = numberOf(*value)) {
    char scratch[32];
    const DecimalForm form = DecimalForm::of(*number, scratch);
    const bool negative = form.negative && !form.digits.empty();  // 0 equals -0
    return (std::hash<std::string_view>{}(form.digits) * 31 +
            static_cast<std::size_t>(form.exponent)) *
               31 +
           (negative ? 'M' : 'N');
  } else if (value->n()) {
    text = *value->n();
    type = 'N';
  } else if (value->b()) {
    text = *value->b();
    type = 'B';
  }
  return std::hash<std::string_view>{}(text)*31 + static_cast<std::size_t>(type);
}

void appendSized(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out.push_back(':');
  out.append(bytes);
}

void appendCanonical(std::string& out, const AttributeValue* value) {
  if (!value) {
    out.push_back('-');
    return;
  }
  if (value->s()) {
    out.push_back('S');
    appendSized(out, *value->s());
  } else if (auto number = numberOf(*value)) {
    char scratch[32];
    const DecimalForm form = DecimalForm::of(*number, scratch);
    const bool negative = form.negative && !form.digits.empty();  // 0 equals -0
    out.push_back(negative ? 'M' : 'N');
    appendSized(out, form.digits);
    out += std::to_string(form.exponent);
    out.push_back(';');
  } else if (value->n()) {
    // Not a number the service would hold: matched by its text alone.
    out.push_back('n');
    appendSized(out, *value->n());
  } else if (value->b()) {
    out.push_back('B');
    appendSized(out, *value->b());
  } else {
    out.push_back('?');
  }
}

}  // namespace

bool holdsKeyValue(const AttributeMap& item, const AttributeMap& key) {
  for (const auto& [name, value] : key) {
    const AttributeValue* found = findAttribute(item, name);
    if (!found || !sameKeyValue(*found, value)) return false;
  }
  return true;
}

std::size_t keyValueHash(const AttributeMap& item, const KeySchema& keys) {
  std::size_t hash = valueHash(findAttribute(item, keys.partitionKey));
  if (!keys.sortKey.empty()) hash = hash * 1000003 ^ valueHash(findAttribute(item, keys.sortKey));
  return hash;
}

std::string canonicalKey(const AttributeMap& item, const KeySchema& keys) {
  std::string out;
  appendCanonical(out, findAttribute(item, keys.partitionKey));
  if (!keys.sortKey.empty()) appendCanonical(out, findAttribute(item, keys.sortKey));
  return out;
}

}  // namespace quorlet
