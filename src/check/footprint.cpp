#include "check/footprint.h"

#include <string>
#include <vector>

namespace quorlet {
namespace {

// What the allocator adds to every block it hands out, roughly.
constexpr std::size_t kAllocationOverhead = 16;

std::size_t heapOf(const std::string& text) {
  // Short texts live inside the string object itself.
  static const std::size_t inPlace = std::string().capacity();
  return text.capacity() > inPlace ? text.capacity() + 1 + kAllocationOverhead : 0;
}

template <typename T>
std::size_t blockOf(const std::vector<T>& items) {
  return items.capacity() == 0 ? 0 : items.capacity() * sizeof(T) + kAllocationOverhead;
}

std::size_t heapOf(const std::vector<std::string>& texts) {
  std::size_t bytes = blockOf(texts);
  for (const auto& text : texts) bytes += heapOf(text);
  return bytes;
}

std::size_t heapOf(const AttributeMap& map);

// The memory a value owns outside its own object: its member's content, and each further member
// (a broken answer's) in a block of its own. The readers below find the member this value holds
// itself: a value carries each member once.
std::size_t heapOf(const AttributeValue& value) {
  if (value.empty()) return 0;
  std::size_t bytes = 0;
  switch (value.member()) {
    case AttributeValue::Member::S:
      bytes = heapOf(*value.s());
      break;
    case AttributeValue::Member::N:
      bytes = heapOf(*value.n());
      break;
    case AttributeValue::Member::B:
      bytes = heapOf(*value.b());
      break;
    case AttributeValue::Member::Bool:
    case AttributeValue::Member::Null:
      break;
    case AttributeValue::Member::M:
      bytes = heapOf(*value.m());
      break;
    case AttributeValue::Member::L:
      bytes = blockOf(*value.l());
      for (const auto& member : *value.l()) bytes += heapOf(member);
      break;
    case AttributeValue::Member::SS:
      bytes = heapOf(*value.ss());
      break;
    case AttributeValue::Member::NS:
      bytes = heapOf(*value.ns());
      break;
    case AttributeValue::Member::BS:
      bytes = heapOf(*value.bs());
      break;
  }
  if (const AttributeValue* more = value.more()) {
    bytes += sizeof(AttributeValue) + kAllocationOverhead + heapOf(*more);
  }
  return bytes;
}

std::size_t heapOf(const AttributeMap& map) {
  std::size_t bytes = blockOf(map);
  for (const auto& [name, value] : map) bytes += heapOf(name) + heapOf(value);
  return bytes;
}

}  // namespace

std::size_t footprint(const AttributeMap& item) {
  return sizeof(AttributeMap) + heapOf(item);
}

}  // namespace quorlet
