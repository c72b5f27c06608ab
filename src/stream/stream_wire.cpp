/*
 * Writes the request bodies of three Streams operations and reads their answers into the types of
 * stream_types.h. A request is built by appending members to an opening brace, in a fixed order.
 * An answer goes through parseTop, then through small readers that copy each value out of the
 * parsed document, so the returned page outlives it. The first member that breaks a rule ends the
 * reading, and within puts the operation's name in front of the error text.
 */
#include "stream/stream_wire.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>

#include "common/json_string.h"
#include "dynamo/wire_json.h"

namespace quorlet {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// Expects `out` to hold at least the opening brace: a length of 1 means no member has been written
// yet, so no comma goes in. After "{" the first member follows directly; the second finds a longer
// string and gets its comma.
void appendMember(std::string& out, std::string_view name, std::string_view value) {
  if (out.size() > 1) out += ',';
  appendJsonStringMinimal(out, name);
  out += ':';
  appendJsonStringMinimal(out, value);
}

// One parser per body: Streams answers are few (a handful a second per shard), so there is no
// call for the per-thread reuse the Scan path has.
struct Parsed {
  // `top` is a view into the document this parser owns, so the two are kept together and must not
  // be separated.
  simdjson::dom::parser parser;
  object top;
};

// The pair lives on the heap so that the parser keeps its address while the result is moved to the
// caller; `top` refers to it.
Result<std::unique_ptr<Parsed>> parseTop(std::string_view body) {
  auto parsed = std::make_unique<Parsed>();
  element doc;
  // The last argument lets simdjson copy the body into a padded buffer of its own, so callers may
  // pass a view with nothing readable after its end.
  if (auto error = parsed->parser.parse(body.data(), body.size(), true).get(doc)) {
    return fail(ErrorCode::InvalidInput,
                std::string("malformed JSON: ") + simdjson::error_message(error));
  }
  // A body such as [] is valid JSON but has no members to look up by name, so it is refused here.
  if (doc.get(parsed->top) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "the body is not a JSON object");
  }
  return parsed;
}

// A member that must be a string when present; absent (or null) gives "".
Result<std::string> optionalString(object parent, std::string_view name) {
  // Absent and null look alike to the caller, which has to test for "" itself where the member is
  // required. A value of another type, such as a number, is an error.
  element value;
  if (parent[name].get(value) != simdjson::SUCCESS || value.is_null()) return std::string();
  std::string_view text;
  if (value.get(text) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, fmt::format("{} is not a string", name));
  }
  // The view points into the parser's memory, hence the copy.
  return std::string(text);
}

// An attribute map inside a record, read by the DynamoDB wire reader: the object is written out
// again as the Item of a GetItem answer, so that its values are read exactly as a lookup's are.
Result<AttributeMap> attributeMap(element value, std::string_view name) {
  if (!value.is_object()) {
    return fail(ErrorCode::InvalidInput, fmt::format("{} is not an object", name));
  }
  // For a value {"id":{"S":"a"}} the wire reader is given {"Item":{"id":{"S":"a"}}}.
  std::string body = "{\"Item\":";
  body += simdjson::minify(value);
  body += '}';
  auto item = parseGetItemResponse(body);
  // The member's name leads the text, so a bad value in an image can be told from one in the keys.
  if (!item) return rewrap(item.error(), fmt::format("{}: {}", name, item.error().message));
  return item->item ? std::move(*item->item) : AttributeMap{};
}

// An absent or null image gives an empty optional. One that is present gives a map even if it has
// no attributes, so the two cases stay distinct.
Result<std::optional<AttributeMap>> optionalMap(object parent, std::string_view name) {
  element value;
  if (parent[name].get(value) != simdjson::SUCCESS || value.is_null()) {
    return std::optional<AttributeMap>();
  }
  auto map = attributeMap(value, name);
  if (!map) return tl::unexpected(std::move(map.error()));
  return std::optional<AttributeMap>(std::move(*map));
}

// The match is exact and an unknown name is an error, unlike in statusName. A missing eventName
// arrives as "" and fails here too.
Result<StreamEventName> eventName(std::string_view text) {
  if (text == "INSERT") return StreamEventName::Insert;
  if (text == "MODIFY") return StreamEventName::Modify;
  if (text == "REMOVE") return StreamEventName::Remove;
  return fail(ErrorCode::InvalidInput, fmt::format("unknown eventName \"{}\"", text));
}

// A record must have a known eventName, a dynamodb object, Keys and a SequenceNumber. The event
// id, both images and userIdentity may be missing and then keep their empty defaults.
Result<StreamRecord> parseRecord(element value) {
  object record;
  if (value.get(record) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "a record is not an object");
  }
  StreamRecord out;
  auto name = optionalString(record, "eventName");
  if (!name) return tl::unexpected(std::move(name.error()));
  auto event = eventName(*name);
  if (!event) return tl::unexpected(std::move(event.error()));
  out.eventName = *event;
  auto id = optionalString(record, "eventID");
  if (!id) return tl::unexpected(std::move(id.error()));
  out.eventId = std::move(*id);

  object data;
  if (record["dynamodb"].get(data) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "a record has no dynamodb object");
  }
  element keys;
  // Only absence is caught here; a null Keys gets past this test and is refused by attributeMap as
  // not being an object.
  if (data["Keys"].get(keys) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "a record has no Keys");
  }
  auto keyMap = attributeMap(keys, "Keys");
  if (!keyMap) return tl::unexpected(std::move(keyMap.error()));
  out.keys = std::move(*keyMap);
  auto newImage = optionalMap(data, "NewImage");
  if (!newImage) return tl::unexpected(std::move(newImage.error()));
  out.newImage = std::move(*newImage);
  auto oldImage = optionalMap(data, "OldImage");
  if (!oldImage) return tl::unexpected(std::move(oldImage.error()));
  out.oldImage = std::move(*oldImage);
  auto sequence = optionalString(data, "SequenceNumber");
  if (!sequence) return tl::unexpected(std::move(sequence.error()));
  // optionalString has turned a missing number into "", so this test is what makes the member
  // required.
  if (sequence->empty()) return fail(ErrorCode::InvalidInput, "a record has no SequenceNumber");
  out.sequenceNumber = std::move(*sequence);

  object identity;
  // A userIdentity that is absent, null or not an object is passed over. Once it is an object, a
  // member of the wrong type fails the record.
  if (record["userIdentity"].get(identity) == simdjson::SUCCESS) {
    auto principal = optionalString(identity, "PrincipalId");
    if (!principal) return tl::unexpected(std::move(principal.error()));
    out.principalId = std::move(*principal);
    auto type = optionalString(identity, "Type");
    if (!type) return tl::unexpected(std::move(type.error()));
    out.identityType = std::move(*type);
  }
  return out;
}

// A status not listed here becomes Unknown instead of failing the page; the text as sent stays in
// statusText.
StreamStatusName statusName(std::string_view text) {
  if (text == "ENABLING") return StreamStatusName::Enabling;
  if (text == "ENABLED") return StreamStatusName::Enabled;
  if (text == "DISABLING") return StreamStatusName::Disabling;
  if (text == "DISABLED") return StreamStatusName::Disabled;
  return StreamStatusName::Unknown;
}

// Only ShardId is required. A missing parent is left as "", which stands for a shard without one.
Result<StreamShard> parseShard(element value) {
  object shard;
  if (value.get(shard) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "a shard is not an object");
  }
  StreamShard out;
  auto id = optionalString(shard, "ShardId");
  if (!id) return tl::unexpected(std::move(id.error()));
  if (id->empty()) return fail(ErrorCode::InvalidInput, "a shard has no ShardId");
  out.shardId = std::move(*id);
  auto parent = optionalString(shard, "ParentShardId");
  if (!parent) return tl::unexpected(std::move(parent.error()));
  out.parentShardId = std::move(*parent);
  object range;
  // Without a range both numbers stay empty, and closed() is then false. An EndingSequenceNumber
  // of "200" makes closed() true; absent or null leaves the shard open.
  if (shard["SequenceNumberRange"].get(range) == simdjson::SUCCESS) {
    auto start = optionalString(range, "StartingSequenceNumber");
    if (!start) return tl::unexpected(std::move(start.error()));
    out.startingSequenceNumber = std::move(*start);
    auto end = optionalString(range, "EndingSequenceNumber");
    if (!end) return tl::unexpected(std::move(end.error()));
    out.endingSequenceNumber = std::move(*end);
  }
  return out;
}

// Passes a success through and rewords a failure, for example to "GetRecords answer: a record has
// no Keys".
template <typename T>
Result<T> within(Result<T> parsed, std::string_view operation) {
  if (parsed) return parsed;
  return rewrap(parsed.error(), fmt::format("{} answer: {}", operation, parsed.error().message));
}

}  // namespace

std::string_view shardIteratorTypeName(ShardIteratorType type) {
  switch (type) {
    case ShardIteratorType::Latest:
      return "LATEST";
    case ShardIteratorType::TrimHorizon:
      return "TRIM_HORIZON";
    case ShardIteratorType::AfterSequenceNumber:
      return "AFTER_SEQUENCE_NUMBER";
    case ShardIteratorType::AtSequenceNumber:
      return "AT_SEQUENCE_NUMBER";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // checks enum switches can point out an enumerator that was added without a name.
  return "LATEST";
}

// The reverse of eventName above: a new event has to be added to both with the same spelling.
std::string_view streamEventNameText(StreamEventName name) {
  switch (name) {
    case StreamEventName::Insert:
      return "INSERT";
    case StreamEventName::Modify:
      return "MODIFY";
    case StreamEventName::Remove:
      return "REMOVE";
  }
  return "INSERT";
}

std::string encodeDescribeStreamRequest(std::string_view streamArn,
                                        std::string_view exclusiveStartShardId) {
  std::string out = "{";
  appendMember(out, "StreamArn", streamArn);
  // An empty id is left out of the body, not sent as "". Passing the lastEvaluatedShardId of one
  // page here asks for the page after it.
  if (!exclusiveStartShardId.empty()) {
    appendMember(out, "ExclusiveStartShardId", exclusiveStartShardId);
  }
  out += '}';
  return out;
}

std::string encodeGetShardIteratorRequest(std::string_view streamArn, std::string_view shardId,
                                          ShardIteratorType type, std::string_view sequenceNumber) {
  std::string out = "{";
  appendMember(out, "StreamArn", streamArn);
  appendMember(out, "ShardId", shardId);
  appendMember(out, "ShardIteratorType", shardIteratorTypeName(type));
  // For Latest and TrimHorizon a sequence number is dropped even if the caller gave one.
  if (type == ShardIteratorType::AfterSequenceNumber ||
      type == ShardIteratorType::AtSequenceNumber) {
    appendMember(out, "SequenceNumber", sequenceNumber);
  }
  out += '}';
  return out;
}

std::string encodeGetRecordsRequest(std::string_view shardIterator, int limit) {
  std::string out = "{";
  appendMember(out, "ShardIterator", shardIterator);
  // Limit is a JSON number, so it bypasses appendMember, which writes strings, and brings its own
  // comma. The doubled brace prints the one that closes the object: a limit of 5000 ends the body
  // with ,"Limit":1000} and 0 with ,"Limit":1}.
  out += fmt::format(",\"Limit\":{}}}", std::clamp(limit, 1, kMaxGetRecordsLimit));
  return out;
}

Result<StreamDescriptionPage> parseDescribeStreamResponse(std::string_view body) {
  auto parsed = parseTop(body);
  // The type is spelled out in this call because T cannot be deduced from a bare tl::unexpected.
  if (!parsed)
    return within<StreamDescriptionPage>(tl::unexpected(parsed.error()), "DescribeStream");
  // Reading in a lambda lets each early return inside it pass through the single call of within
  // below.
  auto read = [&]() -> Result<StreamDescriptionPage> {
    object description;
    if ((*parsed)->top["StreamDescription"].get(description) != simdjson::SUCCESS) {
      return fail(ErrorCode::InvalidInput, "no StreamDescription object");
    }
    StreamDescriptionPage page;
    auto arn = optionalString(description, "StreamArn");
    if (!arn) return tl::unexpected(std::move(arn.error()));
    page.streamArn = std::move(*arn);
    auto status = optionalString(description, "StreamStatus");
    if (!status) return tl::unexpected(std::move(status.error()));
    page.statusText = std::move(*status);
    // Reads page.statusText because `status` has just been moved from.
    page.status = statusName(page.statusText);
    auto view = optionalString(description, "StreamViewType");
    if (!view) return tl::unexpected(std::move(view.error()));
    page.viewType = std::move(*view);
    auto last = optionalString(description, "LastEvaluatedShardId");
    if (!last) return tl::unexpected(std::move(last.error()));
    page.lastEvaluatedShardId = std::move(*last);
    element shards;
    // Missing or null Shards gives a page without shards; any other type than an array is an
    // error.
    if (description["Shards"].get(shards) == simdjson::SUCCESS && !shards.is_null()) {
      simdjson::dom::array list;
      if (shards.get(list) != simdjson::SUCCESS) {
        return fail(ErrorCode::InvalidInput, "Shards is not an array");
      }
      for (element shard : list) {
        auto one = parseShard(shard);
        // One bad shard fails the whole page, so the caller does not get a list with a gap in it.
        if (!one) return tl::unexpected(std::move(one.error()));
        page.shards.push_back(std::move(*one));
      }
    }
    return page;
  };
  return within(read(), "DescribeStream");
}

Result<std::string> parseGetShardIteratorResponse(std::string_view body) {
  auto parsed = parseTop(body);
  if (!parsed) return within<std::string>(tl::unexpected(parsed.error()), "GetShardIterator");
  auto iterator = optionalString((*parsed)->top, "ShardIterator");
  // An answer without an iterator is of no use to the caller, so "" is replaced by an error, which
  // then gets the operation's name like the others.
  if (iterator && iterator->empty()) {
    iterator = fail(ErrorCode::InvalidInput, "no ShardIterator");
  }
  return within(std::move(iterator), "GetShardIterator");
}

Result<RecordsPage> parseGetRecordsResponse(std::string_view body) {
  auto parsed = parseTop(body);
  if (!parsed) return within<RecordsPage>(tl::unexpected(parsed.error()), "GetRecords");
  auto read = [&]() -> Result<RecordsPage> {
    RecordsPage page;
    element records;
    // Missing or null Records reads as an empty page. That is not the end of the shard; only
    // nextShardIterator tells that.
    if ((*parsed)->top["Records"].get(records) == simdjson::SUCCESS && !records.is_null()) {
      simdjson::dom::array list;
      if (records.get(list) != simdjson::SUCCESS) {
        return fail(ErrorCode::InvalidInput, "Records is not an array");
      }
      for (element record : list) {
        auto one = parseRecord(record);
        // The page fails as a whole, so the caller is not handed an iterator that leads past a
        // record it never saw.
        if (!one) return tl::unexpected(std::move(one.error()));
        page.records.push_back(std::move(*one));
      }
    }
    auto next = optionalString((*parsed)->top, "NextShardIterator");
    if (!next) return tl::unexpected(std::move(next.error()));
    // Absent, null and "" all leave the optional empty, which readers take as the shard's end.
    if (!next->empty()) page.nextShardIterator = std::move(*next);
    return page;
  };
  return within(read(), "GetRecords");
}

}  // namespace quorlet
