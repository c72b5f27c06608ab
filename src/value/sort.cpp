#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "value/compare.h"
#include "value/text.h"

namespace quorlet {

namespace {

ValueList sortedList(const ValueList& in) {
  ValueList sorted;
  sorted.reserve(in.size());
  for (const auto& element : in) sorted.push_back(sortSlicesInData(element));
  if (sorted.size() < 2) return sorted;

  // Decorate: each element's text is built once, all into one buffer; a string's text is the
  // string itself and is viewed in place.
  std::string buffer;
  std::vector<std::pair<size_t, size_t>> spans(sorted.size());  // offset, length in buffer
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i].kind() == Value::Kind::String) continue;
    const size_t start = buffer.size();
    appendDefaultText(buffer, sorted[i]);
    spans[i] = {start, buffer.size() - start};
  }
  std::vector<std::pair<std::string_view, uint32_t>> keys(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::string_view text = sorted[i].kind() == Value::Kind::String
                                ? std::string_view(std::get<std::string>(sorted[i].v))
                                : std::string_view(buffer).substr(spans[i].first, spans[i].second);
    keys[i] = {text, static_cast<uint32_t>(i)};
  }
  // string_view compares byte by byte as unsigned chars. Values of different kinds can share a
  // text (1 and "1"); the order of kinds and contents breaks such ties, so that the same
  // elements end in the same order whatever order they came in.
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (int c = a.first.compare(b.first); c != 0) return c < 0;
    return compareOrder(sorted[a.second], sorted[b.second]) < 0;
  });

  // Undecorate.
  ValueList out;
  out.reserve(sorted.size());
  for (const auto& key : keys) out.push_back(std::move(sorted[key.second]));
  return out;
}

}  // namespace

ValueMap sortSlicesInData(const ValueMap& data) {
  ValueMap out;
  for (const auto& [name, value] : data) out.emplace_hint(out.end(), name, sortSlicesInData(value));
  return out;
}

Value sortSlicesInData(const Value& data) {
  switch (data.kind()) {
    case Value::Kind::List:
      return Value{sortedList(std::get<ValueList>(data.v))};
    case Value::Kind::Map:
      return Value{sortSlicesInData(std::get<ValueMap>(data.v))};
    default:
      // Scalars and bytes (never reordered); sets do not occur in the normalised form.
      return data;
  }
}

}  // namespace quorlet
