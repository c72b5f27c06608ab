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
  if (auto s = value.s()) bytes += heapOf(*s);
  if (auto n = value.n()) bytes += heapOf(*n);
  if (auto b = value.b()) bytes += heapOf(*b);
  if (auto m = value.m()) bytes += heapOf(*m);
  if (auto l = value.l()) {
    bytes += blockOf(*l);
    for (const auto& member : *l) bytes += heapOf(member);
  }
  if (auto ss = value.ss()) bytes += heapOf(*ss);
  if (auto ns = value.ns()) bytes += heapOf(*ns);
  if (auto bs = value.bs()) bytes += heapOf(*bs);
  // A value's further members live in blocks of their own.
  for (auto more = value.more(); more != nullptr; more = more->more()) {
    bytes += sizeof(AttributeValue) + kAllocationOverhead;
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
