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

// The memory a value owns outside its own object.
std::size_t heapOf(const AttributeValue& value) {
  std::size_t bytes = 0;
  if (value.s) bytes += heapOf(*value.s);
  if (value.n) bytes += heapOf(*value.n);
  if (value.b) bytes += heapOf(*value.b);
  if (value.m) bytes += heapOf(*value.m);
  if (value.l) {
    bytes += blockOf(*value.l);
    for (const auto& member : *value.l) bytes += heapOf(member);
  }
  if (value.ss) bytes += heapOf(*value.ss);
  if (value.ns) bytes += heapOf(*value.ns);
  if (value.bs) bytes += heapOf(*value.bs);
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
