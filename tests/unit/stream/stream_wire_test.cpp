// The Streams bodies: requests written exactly, answers read into the system's values, the keys
// and images by the same reader as a lookup's items.

#include "stream/stream_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quorlet;

// The expected bodies are compared as whole texts, so member order and the lack of spaces are part
// of the contract. An empty start shard drops ExclusiveStartShardId altogether rather than sending
// it as "".
TEST(StreamWireTest, WritesTheRequests) {
  EXPECT_EQ(encodeDescribeStreamRequest("arn:a", ""), R"({"StreamArn":"arn:a"})");
  EXPECT_EQ(encodeDescribeStreamRequest("arn:a", "shard-2"),
            R"({"StreamArn":"arn:a","ExclusiveStartShardId":"shard-2"})");
  // The "9" passed here must not reach the body: LATEST, like TRIM_HORIZON below, names a position
  // without a sequence number.
  EXPECT_EQ(encodeGetShardIteratorRequest("arn:a", "s", ShardIteratorType::Latest, "9"),
            R"({"StreamArn":"arn:a","ShardId":"s","ShardIteratorType":"LATEST"})");
  EXPECT_EQ(encodeGetShardIteratorRequest("arn:a", "s", ShardIteratorType::TrimHorizon, ""),
            R"({"StreamArn":"arn:a","ShardId":"s","ShardIteratorType":"TRIM_HORIZON"})");
  // A limit of 0 is raised to 1, and the quote inside the iterator is escaped as \" so that the
  // body stays valid JSON. 250 goes out unchanged.
  EXPECT_EQ(encodeGetRecordsRequest("it\"1", 0), R"({"ShardIterator":"it\"1","Limit":1})");
  EXPECT_EQ(encodeGetRecordsRequest("it", 250), R"({"ShardIterator":"it","Limit":250})");
}

TEST(StreamWireTest, ReadsEveryKindOfRecord) {
  // The three records differ in which images they carry: e1 has only the new one, e2 both, e3 only
  // the old one. Members such as eventVersion and awsRegion, which no check below looks at, must
  // not make the parse fail.
  const std::string body = R"({"Records":[
    {"eventID":"e1","eventName":"INSERT","eventVersion":"1.1","eventSource":"aws:dynamodb",
     "awsRegion":"ddblocal","dynamodb":{"ApproximateCreationDateTime":1.7E9,
       "Keys":{"pk":{"S":"a"},"sk":{"N":"1"}},
       "NewImage":{"pk":{"S":"a"},"sk":{"N":"1"},"blob":{"B":"AAE="},"tags":{"SS":["x","y"]}},
       "SequenceNumber":"000000000000000000101","SizeBytes":30,
       "StreamViewType":"NEW_AND_OLD_IMAGES"}},
    {"eventID":"e2","eventName":"MODIFY","dynamodb":{"Keys":{"pk":{"S":"a"},"sk":{"N":"1"}},
       "NewImage":{"pk":{"S":"a"},"sk":{"N":"1"},"v":{"BOOL":true}},
       "OldImage":{"pk":{"S":"a"},"sk":{"N":"1"}},"SequenceNumber":"000000000000000000102"}},
    {"eventID":"e3","eventName":"REMOVE","dynamodb":{"Keys":{"pk":{"S":"b"},"sk":{"N":"2"}},
       "OldImage":{"pk":{"S":"b"},"sk":{"N":"2"},"m":{"M":{"n":{"NULL":true}}}},
       "SequenceNumber":"000000000000000000103"},
     "userIdentity":{"PrincipalId":"dynamodb.amazonaws.com","Type":"Service"}}
  ],"NextShardIterator":"next"})";

  auto page = parseGetRecordsResponse(body);

  // Stops the test on failure, because everything below dereferences the page.
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->records.size(), 3u);
  EXPECT_EQ(page->nextShardIterator, "next");
  const StreamRecord& insert = page->records[0];
  EXPECT_EQ(insert.eventName, StreamEventName::Insert);
  EXPECT_EQ(insert.eventId, "e1");
  // The first two records have the same Keys, so their rendered texts must match. This compares
  // names, types and values in one step.
  EXPECT_EQ(renderAttributeMap(insert.keys), renderAttributeMap(page->records[1].keys));
  ASSERT_EQ(insert.keys.size(), 2u);
  // Indexing by position relies on the reader keeping the keys in the order of the body, pk before
  // sk.
  EXPECT_EQ(insert.keys[0].first, "pk");
  EXPECT_EQ(*insert.keys[0].second.s(), "a");
  EXPECT_EQ(*insert.keys[1].second.n(), "1");
  ASSERT_TRUE(insert.newImage);
  // "AAE=" is base64 for the two bytes 00 01. The explicit length 2 is needed because a string
  // built from the literal alone would end at its leading zero byte and be empty.
  EXPECT_EQ(*findAttribute(*insert.newImage, "blob")->b(), std::string("\0\1", 2));
  EXPECT_EQ(*findAttribute(*insert.newImage, "tags")->ss(), (std::vector<std::string>{"x", "y"}));
  // An image the record lacks is an unset optional, not an empty map.
  EXPECT_FALSE(insert.oldImage);
  EXPECT_EQ(insert.sequenceNumber, "000000000000000000101");
  // Without userIdentity the principal is an empty string, so callers need no separate presence
  // check. The third record shows it filled.
  EXPECT_EQ(insert.principalId, "");

  const StreamRecord& modify = page->records[1];
  EXPECT_EQ(modify.eventName, StreamEventName::Modify);
  ASSERT_TRUE(modify.newImage && modify.oldImage);
  EXPECT_TRUE(*findAttribute(*modify.newImage, "v")->boolean());
  EXPECT_EQ(modify.oldImage->size(), 2u);

  const StreamRecord& remove = page->records[2];
  EXPECT_EQ(remove.eventName, StreamEventName::Remove);
  EXPECT_FALSE(remove.newImage);
  ASSERT_TRUE(remove.oldImage);
  // Two lookups walk the nesting, first the map under "m", then "n" inside it. The value read is
  // the NULL member's own flag.
  EXPECT_TRUE(*findAttribute(*findAttribute(*remove.oldImage, "m")->m(), "n")->null());
  EXPECT_EQ(remove.principalId, "dynamodb.amazonaws.com");
  EXPECT_EQ(remove.identityType, "Service");
}

// The missing iterator is what marks the end, not the empty Records. An absent member and an
// explicit null must read the same.
TEST(StreamWireTest, AClosedShardReadToItsEndHasNoNextIterator) {
  for (const char* body : {R"({"Records":[]})", R"({"Records":[],"NextShardIterator":null})"}) {
    auto page = parseGetRecordsResponse(body);
    ASSERT_TRUE(page) << body;
    EXPECT_TRUE(page->records.empty());
    EXPECT_FALSE(page->nextShardIterator) << body;
  }
}

TEST(StreamWireTest, ReadsAPageOfShards) {
  // Whether a shard is closed follows from its range: shard-1 has an EndingSequenceNumber of 200,
  // while shard-2 has only a start and so is still open.
  auto page = parseDescribeStreamResponse(R"({"StreamDescription":{"StreamArn":"arn:s",
    "StreamLabel":"2027","StreamStatus":"ENABLED","StreamViewType":"NEW_AND_OLD_IMAGES",
    "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],"Shards":[
      {"ShardId":"shard-1","SequenceNumberRange":{"StartingSequenceNumber":"100",
        "EndingSequenceNumber":"200"}},
      {"ShardId":"shard-2","ParentShardId":"shard-1",
        "SequenceNumberRange":{"StartingSequenceNumber":"201"}}],
    "LastEvaluatedShardId":"shard-2"}})");

  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->streamArn, "arn:s");
  EXPECT_EQ(page->status, StreamStatusName::Enabled);
  EXPECT_EQ(page->viewType, "NEW_AND_OLD_IMAGES");
  // This is the id to pass as the second argument of encodeDescribeStreamRequest to ask for the
  // page after this one.
  EXPECT_EQ(page->lastEvaluatedShardId, "shard-2");
  ASSERT_EQ(page->shards.size(), 2u);
  EXPECT_TRUE(page->shards[0].closed());
  // A shard without ParentShardId gets an empty string, as a record without userIdentity does for
  // its principal.
  EXPECT_EQ(page->shards[0].parentShardId, "");
  EXPECT_FALSE(page->shards[1].closed());
  EXPECT_EQ(page->shards[1].parentShardId, "shard-1");
  EXPECT_EQ(page->shards[1].startingSequenceNumber, "201");
}

TEST(StreamWireTest, SaysWhatIsWrongWithABrokenAnswer) {
  struct Case {
    std::string body, message;
  };
  // Each body is broken at one level deeper than a valid outer shape, so the message has to name
  // the exact member. The Keys rows tell a missing member from one of the wrong type.
  const std::vector<Case> cases = {
      {"{", "GetRecords answer: malformed JSON: "},
      {R"({"Records":{}})", "GetRecords answer: Records is not an array"},
      {R"({"Records":[{"eventName":"INSERT"}]})",
       "GetRecords answer: a record has no dynamodb object"},
      {R"({"Records":[{"eventName":"INSERT","dynamodb":{"SequenceNumber":"1"}}]})",
       "GetRecords answer: a record has no Keys"},
      {R"({"Records":[{"eventName":"INSERT","dynamodb":{"Keys":{"k":{"S":"a"}}}}]})",
       "GetRecords answer: a record has no SequenceNumber"},
      {R"({"Records":[{"eventName":"INSERT","dynamodb":{"Keys":[],"SequenceNumber":"1"}}]})",
       "GetRecords answer: Keys is not an object"},
  };
  for (const auto& c : cases) {
    auto page = parseGetRecordsResponse(c.body);
    ASSERT_FALSE(page) << c.body;
    EXPECT_EQ(page.error().code, ErrorCode::InvalidInput);
    // Only the start is compared, because in the first row the JSON reader's own explanation
    // follows "malformed JSON: ".
    EXPECT_EQ(page.error().message.substr(0, c.message.size()), c.message) << c.body;
  }
  // "{}" is well-formed JSON, so the failure comes from the missing member and not from the
  // syntax.
  auto iterator = parseGetShardIteratorResponse("{}");
  ASSERT_FALSE(iterator);
  EXPECT_EQ(iterator.error().message, "GetShardIterator answer: no ShardIterator");
}

}  // namespace
