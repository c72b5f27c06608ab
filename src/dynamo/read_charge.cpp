#include "dynamo/read_charge.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorlet {
namespace {

constexpr double kBlockBytes = 4096;

double numberBytes(const std::string& text) {
  // Significant digits, two to a byte, and one byte more.
  int64_t digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') ++digits;
  }
  return std::ceil(static_cast<double>(digits) / 2) + 1;
}

double textBytes(const std::vector<std::string>& texts) {
  double bytes = 0;
  for (const auto& text : texts) bytes += static_cast<double>(text.size());
  return bytes;
}

double valueBytes(const AttributeValue& value) {
  double bytes = 0;
  if (const auto* s = value.s()) bytes += static_cast<double>(s->size());
  if (const auto* n = value.n()) bytes += numberBytes(*n);
  if (const auto* b = value.b()) bytes += static_cast<double>(b->size());
  if (value.boolean() || value.null()) bytes += 1;
  if (const auto* m = value.m()) bytes += 3 + static_cast<double>(m->size()) + itemBytes(*m);
  if (const auto* l = value.l()) {
    bytes += 3 + static_cast<double>(l->size());
    for (const auto& element : *l) bytes += valueBytes(element);
  }
  if (const auto* ss = value.ss()) bytes += textBytes(*ss);
  if (const auto* bs = value.bs()) bytes += textBytes(*bs);
  if (const auto* ns = value.ns()) {
    for (const auto& number : *ns) bytes += numberBytes(number);
  }
  return bytes;
}

double blocks(double bytes) {
  return std::max(1.0, std::ceil(bytes / kBlockBytes));
}

double perBlock(bool consistent) {
  return consistent ? 1.0 : 0.5;
}

}  // namespace

double itemBytes(const AttributeMap& item) {
  double bytes = 0;
  for (const auto& attribute : item) {
    bytes += static_cast<double>(attribute.first.size()) + valueBytes(attribute.second);
  }
  return bytes;
}

double scanPageCharge(const std::vector<AttributeMap>& items, bool consistent) {
  double bytes = 0;
  for (const auto& item : items) bytes += itemBytes(item);
  return blocks(bytes) * perBlock(consistent);
}

double lookupCharge(const std::vector<AttributeMap>& items, int64_t keys, bool consistent) {
  double units = 0;
  for (const auto& item : items) units += blocks(itemBytes(item)) * perBlock(consistent);
  const int64_t absent = std::max<int64_t>(0, keys - static_cast<int64_t>(items.size()));
  return units + static_cast<double>(absent) * perBlock(consistent);
}

}  // namespace quorlet
