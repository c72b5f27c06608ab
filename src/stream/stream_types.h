#pragma once

// What the DynamoDB Streams API (2012-08-10) answers, in the system's own types: a stream's
// shards, a page of records and the errors its calls fail with. Plain values: copy and move them
// freely between threads.

#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "common/error.h"
#include "dynamo/attribute_value.h"

namespace quorlet {

// Why a Streams call failed, where the caller acts on the difference. The error's ErrorCode says
// the kind the rest of the system knows (NotFound, Throttled, ...); this names the service's own
// condition, which an ErrorCode alone cannot tell apart (a trimmed shard and a deleted stream
// are both data that is gone).
enum class StreamFault {
  Other,            // any other failure: a refusal, a broken answer, the network
  TrimmedData,      // TrimmedDataAccessException: the records asked for are past the 24 hours kept
  ExpiredIterator,  // ExpiredIteratorException: the iterator is older than 15 minutes
  NotFound,         // ResourceNotFoundException: no such stream (deleted, or another account's)
  Throttled,        // LimitExceededException or any throttling answer
  Disabled,         // DescribeStream shows the stream DISABLING or DISABLED (a follower's end)
};

struct StreamError {
  Error error;  // the client's full error text, as the DynamoDB client words its own
  StreamFault fault = StreamFault::Other;
};

template <typename T>
using StreamResult = tl::expected<T, StreamError>;
using StreamStatus = tl::expected<void, StreamError>;

// A shard of a stream as DescribeStream lists it.
struct StreamShard {
  std::string shardId;
  std::string parentShardId;  // empty when the shard has no parent
  std::string startingSequenceNumber;
  std::string endingSequenceNumber;  // empty while the shard is open

  bool closed() const { return !endingSequenceNumber.empty(); }
};

enum class StreamStatusName { Enabling, Enabled, Disabling, Disabled, Unknown };

// One page of DescribeStream.
struct StreamDescriptionPage {
  std::string streamArn;
  StreamStatusName status = StreamStatusName::Unknown;
  std::string statusText;  // as sent, e.g. "ENABLED"
  std::string viewType;    // "KEYS_ONLY", "NEW_IMAGE", "OLD_IMAGE" or "NEW_AND_OLD_IMAGES"
  std::vector<StreamShard> shards;
  std::string lastEvaluatedShardId;  // empty on the last page
};

enum class ShardIteratorType { Latest, TrimHorizon, AfterSequenceNumber, AtSequenceNumber };

// The name the service knows the type by: "LATEST", "TRIM_HORIZON", ...
std::string_view shardIteratorTypeName(ShardIteratorType type);

enum class StreamEventName { Insert, Modify, Remove };

// "INSERT", "MODIFY" or "REMOVE".
std::string_view streamEventNameText(StreamEventName name);

// One stream record: a write to one item.
struct StreamRecord {
  StreamEventName eventName = StreamEventName::Insert;
  std::string eventId;
  AttributeMap keys;                     // the item's primary key
  std::optional<AttributeMap> newImage;  // when the stream's view type carries it
  std::optional<AttributeMap> oldImage;
  std::string sequenceNumber;  // decimal text, as sent
  // userIdentity, present for writes the service made itself (TTL deletes:
  // "dynamodb.amazonaws.com", "Service").
  std::string principalId;
  std::string identityType;
};

// One page of GetRecords.
struct RecordsPage {
  std::vector<StreamRecord> records;
  // Absent when the shard is closed and every record of it has been read.
  std::optional<std::string> nextShardIterator;
};

// The service refuses GetRecords with a Limit above this.
constexpr int kMaxGetRecordsLimit = 1000;

}  // namespace quorlet
