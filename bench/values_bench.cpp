// Cost per item of decoding, and of normalising and comparing two equal items: the work every
// executor does once per compared item.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "value/compare.h"
#include "value/decode.h"
#include "value/normalize.h"
#include "value/text.h"

namespace {

using namespace quorlet;

AttributeValue S(std::string s) {
  AttributeValue a;
  a.emplaceS() = std::move(s);
  return a;
}
AttributeValue N(std::string n) {
  AttributeValue a;
  a.emplaceN() = std::move(n);
  return a;
}

// About 1 KB on the wire: keys, scalars, a string set, a number set, a nested map and a list of
// maps.
AttributeMap typicalItem() {
  AttributeMap item;
  item.emplace_back("pk", S("customer#000123456"));
  item.emplace_back("sk", S("order#2026-12-15T23:16:07Z#00042"));
  item.emplace_back("amount", N("1234.56"));
  item.emplace_back("quantity", N("17"));
  item.emplace_back("status", S("SHIPPED"));
  AttributeValue flag;
  flag.emplaceBool() = true;
  item.emplace_back("gift", flag);
  AttributeValue blob;
  blob.emplaceB() = std::string(64, '\x5a');
  item.emplace_back("signature", blob);
  AttributeValue tags;
  tags.emplaceSS() = std::vector<std::string>{"priority", "fragile", "international", "insured"};
  item.emplace_back("tags", tags);
  AttributeValue scores;
  scores.emplaceNS() = std::vector<std::string>{"3.5", "4", "4.75", "5", "1e3"};
  item.emplace_back("scores", scores);

  AttributeValue address;
  address.emplaceM() = AttributeMap{{"street", S("1600 Example Parkway, Building 7")},
                                    {"city", S("Springfield")},
                                    {"zip", S("12345-6789")},
                                    {"country", S("US")},
                                    {"geo", {}}};
  AttributeValue geo;
  geo.emplaceM() = AttributeMap{{"lat", N("37.4219999")}, {"lon", N("-122.0840575")}};
  address.m()->back().second = geo;
  item.emplace_back("address", address);

  AttributeValue lines;
  lines.emplaceL();
  for (int i = 0; i < 6; ++i) {
    AttributeValue line;
    line.emplaceM() =
        AttributeMap{{"sku", S("SKU-" + std::to_string(100000 + i * 37))},
                     {"name", S("Item number " + std::to_string(i) + " with a longer name")},
                     {"price", N(std::to_string(9 + i) + ".99")},
                     {"qty", N(std::to_string(1 + i % 3))}};
    lines.l()->push_back(line);
  }
  item.emplace_back("lines", lines);
  item.emplace_back("note", S("Leave the parcel at the side door; ring twice. \xc3\xa9t\xc3\xa9"));
  return item;
}

void BM_Decode(benchmark::State& state) {
  const AttributeMap item = typicalItem();
  for (auto _ : state) {
    auto decoded = decodeAttributeMap(item);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode);

// What a pipeline does to every scanned item before it is queued: only numbers can fail.
void BM_CheckDecodable(benchmark::State& state) {
  const AttributeMap item = typicalItem();
  for (auto _ : state) {
    auto checked = checkDecodable(item);
    benchmark::DoNotOptimize(checked);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckDecodable);

void BM_NormalizeAndCompareEqual(benchmark::State& state) {
  const ValueMap a = *decodeAttributeMap(typicalItem());
  const ValueMap b = *decodeAttributeMap(typicalItem());
  for (auto _ : state) {
    const ValueMap na = convertToMap(a);
    const ValueMap nb = convertToMap(b);
    auto result = compareAndDiff(na, nb);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeAndCompareEqual);

// The peer lists its sets and list elements in another order: the second, sorting pass runs.
void BM_NormalizeAndCompareReordered(benchmark::State& state) {
  const ValueMap a = *decodeAttributeMap(typicalItem());
  AttributeMap reordered = typicalItem();
  for (auto& [name, value] : reordered) {
    if (value.ss()) std::reverse(value.ss()->begin(), value.ss()->end());
    if (value.ns()) std::reverse(value.ns()->begin(), value.ns()->end());
    if (value.l()) std::reverse(value.l()->begin(), value.l()->end());
  }
  const ValueMap b = *decodeAttributeMap(reordered);
  for (auto _ : state) {
    const ValueMap na = convertToMap(a);
    const ValueMap nb = convertToMap(b);
    auto result = compareAndDiff(na, nb);
    if (!result.equal) state.SkipWithError("reordered items compared unequal");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeAndCompareReordered);

void BM_DefaultText(benchmark::State& state) {
  const ValueMap a = *decodeAttributeMap(typicalItem());
  for (auto _ : state) {
    auto text = defaultText(a);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DefaultText);

}  // namespace
