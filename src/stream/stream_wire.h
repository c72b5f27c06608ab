#pragma once

// The JSON bodies of the DynamoDB Streams operations (JSON 1.0 protocol). Requests are written
// by hand; answers are parsed with simdjson, and the attribute maps inside a record by the
// DynamoDB wire reader, so that keys and images are the same values a Scan page holds. Parsing
// never throws: a malformed body becomes an error whose text says what is wrong. Thread-safe.

#include <string>
#include <string_view>

#include "common/error.h"
#include "stream/stream_types.h"

namespace quorlet {

// `exclusiveStartShardId` empty: the first page.
std::string encodeDescribeStreamRequest(std::string_view streamArn,
                                        std::string_view exclusiveStartShardId);
// `sequenceNumber` is sent only with AFTER_ or AT_SEQUENCE_NUMBER.
std::string encodeGetShardIteratorRequest(std::string_view streamArn, std::string_view shardId,
                                          ShardIteratorType type, std::string_view sequenceNumber);
// `limit` is clamped to 1..kMaxGetRecordsLimit.
std::string encodeGetRecordsRequest(std::string_view shardIterator, int limit);

Result<StreamDescriptionPage> parseDescribeStreamResponse(std::string_view body);
Result<std::string> parseGetShardIteratorResponse(std::string_view body);
Result<RecordsPage> parseGetRecordsResponse(std::string_view body);

}  // namespace quorlet
