// Cost of encoding one "item_diff" record, which is done under the report's lock and so bounds
// how fast all executors together can record differences.

#include <benchmark/benchmark.h>

#include <string>

#include "report/report_encode.h"

namespace {

using namespace quorlet;

// A typical item of about 1 KB: scalars, a nested map, a list of maps, sets and some bytes.
Value typicalItem(const std::string& variant) {
  ValueMap address{{"street", Value{std::string("12 Long Road <north> & sons")}},
                   {"city", Value{std::string("Zürich")}},
                   {"zip", Value{8001.0}},
                   {"geo", Value{ValueMap{{"lat", Value{47.3769}}, {"lon", Value{8.5417}}}}}};
  ValueList lines;
  for (int i = 0; i < 6; ++i) {
    lines.push_back(Value{ValueMap{{"sku", Value{"SKU-" + std::to_string(100000 + i)}},
                                   {"qty", Value{static_cast<double>(i + 1)}},
                                   {"price", Value{19.99 * (i + 1)}},
                                   {"note", Value{std::string("gift wrap\nplease")}}}});
  }
  ValueMap item{
      {"id", Value{std::string("order-0000012345")}},
      {"day", Value{20240506.0}},
      {"status", Value{variant}},
      {"customer", Value{std::string("Jane Q. Example \"JQ\"")}},
      {"total", Value{1234.5678}},
      {"tiny", Value{1e-9}},
      {"active", Value{true}},
      {"deleted", Value{}},
      {"address", Value{address}},
      {"lines", Value{lines}},
      {"tags", Value{StringSet{{"priority", "express", "fragile"}}}},
      {"ratings", Value{NumberSet{{4.5, 5, 3.25}}}},
      {"thumb", Value{Bytes{std::string(96, '\x7f')}}},
      {"comment", Value{std::string(200, 'c')}},
  };
  return Value{std::move(item)};
}

void BM_EncodeItemDiffRecord(benchmark::State& state) {
  DiffRecord r;
  r.ts = "2024-05-06T07:08:09.123456789+02:00";
  r.type = RecordType::ItemDiff;
  r.table = "orders";
  r.base = "source";
  r.peer = "target";
  r.key = ValueMap{{"id", Value{std::string("order-0000012345")}}, {"day", Value{20240506.0}}};
  r.baseItem = typicalItem("shipped");
  r.peerItem = typicalItem("pending");
  r.cmpDiff = "status: shipped -> pending";
  size_t bytes = 0;
  for (auto _ : state) {
    auto json = encodeRecord(r);
    bytes = json->size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["record_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeItemDiffRecord);

}  // namespace
