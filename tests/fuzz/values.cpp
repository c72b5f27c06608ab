// The value chain on pairs of items: decode, normalise, compare, difference text, report record.
// Input: bytes that a FuzzedDataProvider turns into two wire items (the second often a changed
// or reordered copy of the first) and a seed for reordering.
//
// Properties: the decodability check agrees with decoding, comparison is reflexive and symmetric,
// an item equals any reordering of its lists and sets, a difference text is empty exactly when the
// items are equal, compareOrder agrees with deepEqual, and every record is valid JSON and UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "report/report_encode.h"
#include "value/compare.h"
#include "value/decode.h"
#include "value/normalize.h"
#include "value/text.h"

namespace {

using namespace quorlet;
using quorlet::fuzz::isValidJson;
using quorlet::fuzz::isValidUtf8;

// Number texts: mostly valid decimals of every shape, sometimes anything.
std::string numberText(FuzzedDataProvider& in) {
  static const char* const kShapes[] = {"0",
                                        "-0",
                                        "1",
                                        "1.0",
                                        "10E-1",
                                        "12345678901234567891",
                                        "12345678901234567892",
                                        "1e-400",
                                        "0.1",
                                        "1e21",
                                        "99999999999999999999999999999999999999",
                                        "-1.5e-7"};
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return kShapes[in.ConsumeIntegralInRange<size_t>(0, std::size(kShapes) - 1)];
    case 1: {
      std::string text = in.ConsumeBool() ? "-" : "";
      const size_t digits = in.ConsumeIntegralInRange<size_t>(1, 40);
      for (size_t i = 0; i < digits; ++i) text += char('0' + in.ConsumeIntegralInRange(0, 9));
      if (in.ConsumeBool()) {
        const size_t back = std::min(in.ConsumeIntegralInRange<size_t>(0, 3), digits);
        text.insert(text.size() - back, ".");
      }
      if (in.ConsumeBool()) text += "e" + std::to_string(in.ConsumeIntegralInRange(-330, 330));
      return text;
    }
    case 2:
      return std::to_string(in.ConsumeIntegral<int64_t>());
    default:
      return in.ConsumeRandomLengthString(24);
  }
}

std::vector<std::string> texts(FuzzedDataProvider& in, size_t max, bool numbers) {
  std::vector<std::string> out(in.ConsumeIntegralInRange<size_t>(0, max));
  for (auto& text : out) text = numbers ? numberText(in) : in.ConsumeRandomLengthString(12);
  return out;
}

AttributeMap attributeMap(FuzzedDataProvider& in, int depth);

AttributeValue attributeValue(FuzzedDataProvider& in, int depth) {
  AttributeValue v;
  const int kind = in.ConsumeIntegralInRange(0, depth > 0 ? 11 : 8);
  switch (kind) {
    case 0:
      v.emplaceS() = in.ConsumeRandomLengthString(16);
      break;
    case 1:
      v.emplaceN() = numberText(in);
      break;
    case 2:
      v.emplaceB() = in.ConsumeRandomLengthString(8);
      break;
    case 3:
      v.emplaceBool() = in.ConsumeBool();
      break;
    case 4:
      v.emplaceNull() = in.ConsumeBool();
      break;
    case 5:
      v.emplaceSS() = texts(in, 6, false);
      break;
    case 6:
      v.emplaceNS() = texts(in, 6, true);
      break;
    case 7:
      v.emplaceBS() = texts(in, 4, false);
      break;
    case 8:
      break;  // no member at all
    case 9:
    case 10: {
      v.emplaceL().resize(in.ConsumeIntegralInRange<size_t>(0, 20));
      for (auto& element : *v.l()) element = attributeValue(in, depth - 1);
      break;
    }
    default:
      v.emplaceM() = attributeMap(in, depth - 1);
  }
  // Now and then a second member, which decoding must settle by its order of precedence.
  if (in.ConsumeIntegralInRange(0, 15) == 0) v.emplaceS() = in.ConsumeRandomLengthString(4);
  return v;
}

AttributeMap attributeMap(FuzzedDataProvider& in, int depth) {
  AttributeMap map(in.ConsumeIntegralInRange<size_t>(0, 6));
  for (auto& [name, value] : map) {
    name = in.ConsumeRandomLengthString(6);
    value = attributeValue(in, depth);
  }
  return map;
}

// The same item with every list and set in another order, at every depth.
void reorder(AttributeValue& v, std::mt19937& rng) {
  if (v.l()) {
    std::shuffle(v.l()->begin(), v.l()->end(), rng);
    for (auto& element : *v.l()) reorder(element, rng);
  }
  if (v.m()) {
    for (auto& [name, value] : *v.m()) reorder(value, rng);
  }
  if (v.ss()) std::shuffle(v.ss()->begin(), v.ss()->end(), rng);
  if (v.ns()) std::shuffle(v.ns()->begin(), v.ns()->end(), rng);
  if (v.bs()) std::shuffle(v.bs()->begin(), v.bs()->end(), rng);
}

AttributeMap reordered(AttributeMap item, std::mt19937& rng) {
  for (auto& [name, value] : item) reorder(value, rng);
  return item;
}

void checkRecord(const AttributeMap& wireA, const ValueMap& a, const ValueMap& b,
                 const std::string& diff) {
  DiffRecord record;
  record.ts = "2024-05-06T07:08:09Z";
  record.type = RecordType::ItemDiff;
  record.table = "t";
  record.base = "source";
  record.peer = "target";
  if (!wireA.empty()) {
    if (auto key = decodeAttributeMap({wireA.front()})) record.key = std::move(*key);
  }
  record.baseItem = Value{a};
  record.peerItem = Value{b};
  record.cmpDiff = diff;
  auto json = encodeRecord(record);
  FUZZ_REQUIRE(json.has_value(), recordText(record));
  FUZZ_REQUIRE(isValidUtf8(*json), *json);
  FUZZ_REQUIRE(isValidJson(*json), *json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::mt19937 rng(in.ConsumeIntegral<uint32_t>());
  const AttributeMap wireA = attributeMap(in, 3);
  AttributeMap wireB;
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      wireB = reordered(wireA, rng);
      break;
    case 1:
      wireB = reordered(wireA, rng);
      if (!wireB.empty()) wireB.back().second = attributeValue(in, 2);
      break;
    default:
      wireB = attributeMap(in, 3);
  }

  auto decodedA = decodeAttributeMap(wireA);
  auto decodedB = decodeAttributeMap(wireB);
  for (const auto* decoded : {&decodedA, &decodedB}) {
    if (!decoded->has_value()) {
      const std::string& message = decoded->error().message;
      FUZZ_REQUIRE(message.starts_with("ParseFloat: parsing "), message);
    }
  }
  // The check made before an item is queued refuses exactly what decoding refuses, in its words.
  for (const AttributeMap* wire : {&wireA, static_cast<const AttributeMap*>(&wireB)}) {
    auto decoded = decodeAttributeMap(*wire);
    auto checked = checkDecodable(*wire);
    FUZZ_REQUIRE(checked.has_value() == decoded.has_value(), renderAttributeMap(*wire));
    if (!decoded) {
      FUZZ_REQUIRE(checked.error().message == decoded.error().message, decoded.error().message);
    }
  }
  if (!decodedA) return 0;
  const ValueMap a = convertToMap(*decodedA);

  // Reflexive, and equal to any reordering of its lists and sets.
  const auto self = compareAndDiff(a, a);
  FUZZ_REQUIRE(self.equal && self.diff.empty(), defaultText(a));
  auto shuffled = decodeAttributeMap(reordered(wireA, rng));
  FUZZ_REQUIRE(shuffled.has_value());
  const ValueMap s = convertToMap(*shuffled);
  const auto permuted = compareAndDiff(a, s);
  FUZZ_REQUIRE(permuted.equal, defaultText(a), defaultText(s));
  FUZZ_REQUIRE(defaultText(sortSlicesInData(a)) == defaultText(sortSlicesInData(s)), defaultText(a),
               defaultText(s));
  checkRecord(wireA, a, a, self.diff);

  if (!decodedB) return 0;
  const ValueMap b = convertToMap(*decodedB);
  const auto ab = compareAndDiff(a, b);
  const auto ba = compareAndDiff(b, a);
  FUZZ_REQUIRE(ab.equal == ba.equal, defaultText(a), defaultText(b));
  FUZZ_REQUIRE(ab.equal == ab.diff.empty(), ab.diff);
  FUZZ_REQUIRE(ba.equal == ba.diff.empty(), ba.diff);
  const Value va{a};
  const Value vb{b};
  const int order = compareOrder(va, vb);
  FUZZ_REQUIRE((order == 0) == deepEqual(va, vb), defaultText(a), defaultText(b));
  FUZZ_REQUIRE((order < 0) == (compareOrder(vb, va) > 0), defaultText(a), defaultText(b));
  checkRecord(wireA, a, b, ab.diff);
  return 0;
}
