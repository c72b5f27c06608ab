// The DynamoDB answers the client parses. Input: one byte choosing the answer (Scan, GetItem,
// DescribeTable, BatchGetItem, an error body), then the body.
//
// Properties beyond "no crash": every item and key that a Scan or GetItem answer yields goes back
// on the wire (as a GetItem key, as a Scan's start key) and reads back exactly as it came; a
// refused body is refused with a message.

#include <string>
#include <string_view>

#include "check.h"
#include "dynamo/wire_json.h"

namespace {

using namespace quorlet;

// The JSON of `map` as the requests write it, read back as a GetItem answer's item.
void roundTrip(const AttributeMap& map) {
  const std::string request = encodeGetItemRequest("t", map);
  const std::string_view prefix = R"({"TableName":"t","Key":)";
  FUZZ_REQUIRE(request.starts_with(prefix) && request.ends_with("}"), request);
  FUZZ_REQUIRE(fuzz::isValidJson(request), request);
  const std::string body =
      R"({"Item":)" + request.substr(prefix.size(), request.size() - prefix.size() - 1) + "}";
  auto again = parseGetItemResponse(body);
  FUZZ_REQUIRE(again.has_value(), body, again ? "" : again.error().message);
  FUZZ_REQUIRE(again->item.has_value() && *again->item == map, body);

  ScanRequest scan;
  scan.tableName = "t";
  scan.exclusiveStartKey = map;
  FUZZ_REQUIRE(fuzz::isValidJson(encodeScanRequest(scan)), encodeScanRequest(scan));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto page = parseScanResponse(body);
      if (!page) {
        FUZZ_REQUIRE(!page.error().message.empty(), body);
        break;
      }
      for (const auto& item : page->items) roundTrip(item);
      if (page->lastEvaluatedKey) roundTrip(*page->lastEvaluatedKey);
      break;
    }
    case 1: {
      auto answer = parseGetItemResponse(body);
      if (!answer) {
        FUZZ_REQUIRE(!answer.error().message.empty(), body);
        break;
      }
      if (answer->item) roundTrip(*answer->item);
      break;
    }
    case 2: {
      auto description = parseDescribeTableResponse(body);
      if (!description) FUZZ_REQUIRE(!description.error().message.empty(), body);
      break;
    }
    case 3: {
      auto page = parseBatchGetItemResponse(body, "t");
      if (!page) {
        FUZZ_REQUIRE(!page.error().message.empty(), body);
        break;
      }
      for (const auto& item : page->items) roundTrip(item);
      for (const auto& key : page->unprocessedKeys) roundTrip(key);
      break;
    }
    default:
      parseErrorBody(body);
  }
  return 0;
}
