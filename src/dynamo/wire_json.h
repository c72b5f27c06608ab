#pragma once

// The JSON bodies of the DynamoDB 2012-08-10 API (JSON 1.0 protocol) for the operations the
// system sends. Requests are written by hand; responses are parsed with simdjson. Parsing never
// throws: a malformed or truncated body becomes an error value whose text describes the problem.

#include <string>
#include <string_view>

#include "common/error.h"
#include "dynamo/dynamo_client.h"

namespace quorlet {

// Also the body of DescribeTimeToLive and DescribeContinuousBackups, which take only the name too.
std::string encodeDescribeTableRequest(const std::string& tableName);
// With `consumedCapacity`, the read asks for what it consumed ("ReturnConsumedCapacity":"TOTAL");
// without, the request is exactly as it always was.
std::string encodeScanRequest(const ScanRequest& request, bool consumedCapacity = false);
std::string encodeGetItemRequest(const std::string& tableName, const AttributeMap& key);
std::string encodeGetItemRequest(const GetItemRequest& request, bool consumedCapacity = false);
std::string encodeBatchGetItemRequest(const BatchGetRequest& request,
                                      bool consumedCapacity = false);

// An item or a key as a JSON object of wire attribute values, {"id":{"N":"7"}}, written as requests
// write them (every present member, empty ones included). Appends to `out`.
void appendAttributeMapJson(std::string& out, const AttributeMap& map);

Result<TableDescription> parseDescribeTableResponse(std::string_view body);
Result<ScanPage> parseScanResponse(std::string_view body);
Result<GetItemResponse> parseGetItemResponse(std::string_view body);
// An absent description leaves every member absent.
Result<TimeToLiveDescription> parseDescribeTimeToLiveResponse(std::string_view body);
Result<ContinuousBackupsDescription> parseDescribeContinuousBackupsResponse(std::string_view body);

// One BatchGetItem answer for the one table asked for: the items found, and the keys the service
// left for another request.
struct BatchGetPage {
  std::vector<AttributeMap> items;
  std::vector<AttributeMap> unprocessedKeys;
  ConsumedUnits consumedUnits = std::nullopt;  // the table's share of ConsumedCapacity
};
Result<BatchGetPage> parseBatchGetItemResponse(std::string_view body, std::string_view tableName);

// The error answer of the service: code is the part of "__type" after the last "#" (the whole
// value when there is none), message from "message" or "Message". Both empty when the body is not
// such an object.
struct ServiceErrorBody {
  std::string code;
  std::string message;
};
ServiceErrorBody parseErrorBody(std::string_view body);

}  // namespace quorlet
