// Cost of decoding and encoding DynamoDB bodies: a Scan page of 128 items of about 1 KB each,
// and the GetItem request built from one of its keys.

#include "dynamo/wire_json.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quorlet;

// Joins the body by hand from raw string pieces, so building it does not depend on the encoder.
// Commas go in front of every element but the first, which keeps the JSON valid for any count,
// zero included.
std::string scanPage(int items) {
  std::string body = R"({"Count":)" + std::to_string(items) + R"(,"Items":[)";
  for (int i = 0; i < items; ++i) {
    if (i > 0) body += ',';
    // BM_EncodeGetItem takes its key from positions 0 and 1 of the parsed item, so pk and sk must
    // stay first. Item 5 gets customer#5 and 1700000000005.
    body += R"({"pk":{"S":"customer#)" + std::to_string(i) + R"("},"sk":{"N":")" +
            std::to_string(1700000000000LL + i) + R"("},)";
    body += R"("name":{"S":"A customer name that is reasonably long"},"active":{"BOOL":true},)";
    body +=
        R"("blob":{"B":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn8="},)";
    body +=
        R"("tags":{"SS":["red","green","blue","yellow"]},"scores":{"NS":["1","2.5","-3","4E10"]},)";
    body += R"("address":{"M":{"street":{"S":"1 Long Road"},"city":{"S":"Somewhere"},)"
            R"("zip":{"N":"12345"},"geo":{"L":[{"N":"51.5072"},{"N":"-0.1276"}]}}},)";
    body += R"("history":{"L":[)";
    for (int j = 0; j < 8; ++j) {
      if (j > 0) body += ',';
      // j stays below 10 and adds a single digit: j = 3 gives 170000003.
      body +=
          R"({"M":{"at":{"N":"17000000)" + std::to_string(j) +
          R"("},"what":{"S":"an event of some kind"},"ok":{"BOOL":false},"none":{"NULL":true}}})";
    }
    // Closes the history list, then its attribute value, then the item.
    body += "]}}";
  }
  body +=
      R"(],"ScannedCount":)" + std::to_string(items) + R"(,"LastEvaluatedKey":{"pk":{"S":"x"}}})";
  return body;
}

void BM_ParseScanPage(benchmark::State& state) {
  const std::string body = scanPage(128);
  for (auto _ : state) {
    auto page = parseScanResponse(body);
    benchmark::DoNotOptimize(page);
  }
  // The whole body counts as processed, so the rate is in bytes of JSON, not in items.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ParseScanPage);

void BM_EncodeGetItem(benchmark::State& state) {
  // Parsing a one-item page supplies a key in decoded form; it happens before the loop and is not
  // timed.
  auto page = parseScanResponse(scanPage(1));
  const AttributeMap key = {page->items[0][0], page->items[0][1]};
  for (auto _ : state) {
    auto body = encodeGetItemRequest("orders", key);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_EncodeGetItem);

}  // namespace
