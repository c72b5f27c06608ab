#include "dynamo_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The service's own limits: a Scan page stops after 1 MB of items, a BatchGetItem answer after
// 16 MB (the rest of its keys come back unprocessed), and one BatchGetItem asks for 100 keys.
constexpr size_t kScanPageBytes = 1 << 20;
constexpr size_t kBatchAnswerBytes = 16 << 20;
constexpr size_t kBatchMaxKeys = 100;

constexpr std::string_view kTargetPrefix = "DynamoDB_20120810.";

int error(std::string& out, std::string_view type, std::string_view message) {
  out.clear();
  fmt::format_to(std::back_inserter(out), R"({{"__type":"{}","message":"{}"}})", type, message);
  return 400;
}

int validation(std::string& out, std::string_view message) {
  return error(out, "com.amazon.coral.validate#ValidationException", message);
}

int serialization(std::string& out, std::string_view message) {
  return error(out, "com.amazon.coral.service#SerializationException", message);
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  out += '"';
}

std::optional<std::string_view> stringMember(object o, std::string_view name) {
  std::string_view value;
  if (o[name].get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::optional<int64_t> intMember(object o, std::string_view name) {
  int64_t value = 0;
  if (o[name].get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

bool hasMember(object o, std::string_view name) {
  element e;
  return o[name].get(e) == simdjson::SUCCESS && !e.is_null();
}

// The partition key text of a key map {"pk":{"S":"..."}} (an index key may also carry `n`).
// Nothing when the map does not fit the key schema.
std::optional<std::string_view> keyText(element key, bool indexKey) {
  object map;
  if (key.get(map) != simdjson::SUCCESS) return std::nullopt;
  std::optional<std::string_view> pk;
  for (auto [name, value] : map) {
    if (name == "pk") {
      object typed;
      std::string_view text;
      if (value.get(typed) != simdjson::SUCCESS || typed.size() != 1 ||
          typed["S"].get(text) != simdjson::SUCCESS) {
        return std::nullopt;
      }
      pk = text;
    } else if (!(indexKey && name == "n")) {
      return std::nullopt;
    }
  }
  return pk;
}

bool boolMember(object o, std::string_view name) {
  bool value = false;
  return o[name].get(value) == simdjson::SUCCESS && value;
}

// ReturnConsumedCapacity TOTAL or INDEXES: the answer says what the read cost.
bool wantsCapacity(object request) {
  const auto asked = stringMember(request, "ReturnConsumedCapacity");
  return asked && (*asked == "TOTAL" || *asked == "INDEXES");
}

void appendCapacity(std::string& out, std::string_view table, double units) {
  out += R"({"TableName":)";
  appendJsonString(out, table);
  fmt::format_to(std::back_inserter(out), R"(,"CapacityUnits":{}}})", units);
}

int throttled(std::string& out) {
  return error(out, "com.amazonaws.dynamodb.v20120810#ProvisionedThroughputExceededException",
               "The level of configured provisioned throughput for the table was exceeded. "
               "Consider increasing your provisioning level with the UpdateTable API.");
}

void bump(std::atomic<uint64_t>& counter, uint64_t by = 1) {
  counter.fetch_add(by, std::memory_order_relaxed);
}

}  // namespace

DynamoApi::DynamoApi(const ItemSet& items, ApiSettings settings, OperationCounters& counters)
    : items_(items), settings_(std::move(settings)), counters_(counters) {}

bool DynamoApi::hasIndex(std::string_view name) const {
  return std::find(settings_.lsis.begin(), settings_.lsis.end(), name) != settings_.lsis.end();
}

int DynamoApi::answer(std::string_view target, std::string_view body, std::string& out) {
  out.clear();
  if (target == "QuorletBench.Counters") return counters(out);
  const int status = dispatch(target, body, out);
  if (status != 200) bump(counters_.errors);
  return status;
}

int DynamoApi::counters(std::string& out) const {
  const auto get = [](const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); };
  fmt::format_to(std::back_inserter(out),
                 R"({{"DescribeTable":{},"Scan":{},"GetItem":{},"BatchGetItem":{},)"
                 R"("BatchGetItemKeys":{},"UnprocessedKeys":{},"Errors":{},"Throttled":{}}})",
                 get(counters_.describeTable), get(counters_.scan), get(counters_.getItem),
                 get(counters_.batchGetItem), get(counters_.batchKeys), get(counters_.unprocessed),
                 get(counters_.errors), get(counters_.throttled));
  return 200;
}

int DynamoApi::dispatch(std::string_view target, std::string_view body, std::string& out) {
  if (!target.starts_with(kTargetPrefix)) {
    return error(out, "com.amazon.coral.service#UnknownOperationException",
                 "X-Amz-Target must name a DynamoDB_20120810 operation");
  }
  const std::string_view operation = target.substr(kTargetPrefix.size());
  element doc;
  if (parser_.parse(body.data(), body.size()).get(doc) != simdjson::SUCCESS) {
    return serialization(out, "the request body is not valid JSON");
  }
  object request;
  if (doc.get(request) != simdjson::SUCCESS) {
    return serialization(out, "the request body is not a JSON object");
  }
  if (operation == "GetItem") {
    bump(counters_.getItem);
    return getItem(request, out);
  }
  if (operation == "BatchGetItem") {
    bump(counters_.batchGetItem);
    return batchGetItem(request, out);
  }
  if (operation == "Scan") {
    bump(counters_.scan);
    return scan(request, out);
  }
  if (operation == "DescribeTable") {
    bump(counters_.describeTable);
    return describeTable(request, out);
  }
  return error(out, "com.amazon.coral.service#UnknownOperationException",
               "this endpoint serves DescribeTable, Scan, GetItem and BatchGetItem only");
}

int DynamoApi::describeTable(object request, std::string& out) {
  const auto table = stringMember(request, "TableName");
  if (!table || table->empty()) return validation(out, "TableName is required");
  const bool peer = items_.isPeer(*table);
  auto to = std::back_inserter(out);
  out += R"({"Table":{"TableName":)";
  appendJsonString(out, *table);
  out += R"(,"TableArn":)";
  appendJsonString(out, fmt::format("arn:aws:dynamodb:us-east-1:000000000000:table/{}", *table));
  out += R"(,"TableStatus":"ACTIVE","CreationDateTime":1700000000.0,)";
  out += R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"})";
  if (!settings_.lsis.empty()) out += R"(,{"AttributeName":"n","AttributeType":"N"})";
  out += R"(],"KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)";
  fmt::format_to(to, R"("ItemCount":{},"TableSizeBytes":{},)", items_.countIn(peer),
                 items_.countIn(peer) * items_.itemBytes());
  if (settings_.capacity->limited()) {
    fmt::format_to(to,
                   R"("BillingModeSummary":{{"BillingMode":"PROVISIONED"}},)"
                   R"("ProvisionedThroughput":{{"ReadCapacityUnits":{},"WriteCapacityUnits":1}})",
                   settings_.capacity->unitsPerSecond());
  } else {
    out += R"("BillingModeSummary":{"BillingMode":"PAY_PER_REQUEST"})";
  }
  if (!settings_.lsis.empty()) {
    out += R"(,"LocalSecondaryIndexes":[)";
    for (size_t i = 0; i < settings_.lsis.size(); ++i) {
      if (i > 0) out += ',';
      out += R"({"IndexName":)";
      appendJsonString(out, settings_.lsis[i]);
      out += R"(,"KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},)"
             R"({"AttributeName":"n","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}})";
    }
    out += ']';
  }
  out += "}}";
  return 200;
}

// Segment s of T covers the items [s*N/T, (s+1)*N/T) (of the peer table, with a shift, those of
// another segment); an index is scanned in the table's order.
int DynamoApi::scan(object request, std::string& out) {
  const auto table = stringMember(request, "TableName");
  if (!table || table->empty()) return validation(out, "TableName is required");
  const bool peer = items_.isPeer(*table);
  const auto indexName = stringMember(request, "IndexName");
  if (indexName && !hasIndex(*indexName)) {
    return validation(out, "The table does not have the specified index");
  }
  const auto segment = intMember(request, "Segment");
  const auto totalSegments = intMember(request, "TotalSegments");
  if (segment.has_value() != totalSegments.has_value()) {
    return validation(out, "Segment and TotalSegments must be given together");
  }
  if (totalSegments && (*totalSegments < 1 || *totalSegments > 1'000'000 || *segment < 0 ||
                        *segment >= *totalSegments)) {
    return validation(out, "Segment must be at least 0 and below TotalSegments (1 to 1000000)");
  }
  int64_t limit = INT64_MAX;
  if (hasMember(request, "Limit")) {
    const auto given = intMember(request, "Limit");
    if (!given || *given < 1) return validation(out, "Limit must be at least 1");
    limit = *given;
  }
  const bool keysOnly = hasMember(request, "ProjectionExpression");
  TableCapacity* capacity = settings_.capacity->table(*table);
  if (capacity && !capacity->admit(TableCapacity::Clock::now())) {
    bump(counters_.throttled);
    return throttled(out);
  }

  const uint64_t n = items_.count();
  const uint64_t total = totalSegments ? static_cast<uint64_t>(*totalSegments) : 1;
  uint64_t part = segment ? static_cast<uint64_t>(*segment) : 0;
  if (peer && total > 1) part = (part + settings_.peerSegmentShift) % total;
  // 128-bit products: N * T overflows 64 bits for large tables split very finely.
  const auto bound = [&](uint64_t s) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(n) * s / total);
  };
  const uint64_t low = bound(part);
  const uint64_t high = bound(part + 1);
  uint64_t next = low;
  element startKey;
  if (request["ExclusiveStartKey"].get(startKey) == simdjson::SUCCESS && !startKey.is_null()) {
    const auto text = keyText(startKey, indexName.has_value());
    const auto index = text ? items_.indexOf(*text) : std::nullopt;
    if (!index || *index < low || *index >= high) {
      return validation(out, "The provided starting key is invalid");
    }
    next = *index + 1;
  }

  out += R"({"Items":[)";
  const size_t itemsStart = out.size();
  int64_t count = 0;
  uint64_t last = 0;
  for (; next < high && count < limit && out.size() - itemsStart < kScanPageBytes; ++next) {
    if (!items_.exists(next, peer)) continue;
    if (count > 0) out += ',';
    if (keysOnly) {
      items_.appendKey(out, next);
    } else {
      items_.appendItem(out, next, peer);
    }
    ++count;
    last = next;
  }
  const double units = readUnits(out.size() - itemsStart, boolMember(request, "ConsistentRead"));
  if (capacity) capacity->charge(units);
  auto to = std::back_inserter(out);
  fmt::format_to(to, R"(],"Count":{},"ScannedCount":{})", count, count);
  if (wantsCapacity(request)) {
    out += R"(,"ConsumedCapacity":)";
    appendCapacity(out, *table, units);
  }
  bool more = false;
  for (uint64_t i = next; i < high && !more; ++i) more = items_.exists(i, peer);
  if (more) {
    out += R"(,"LastEvaluatedKey":)";
    if (indexName) {
      items_.appendIndexKey(out, last, peer);
    } else {
      items_.appendKey(out, last);
    }
  }
  out += '}';
  return 200;
}

int DynamoApi::getItem(object request, std::string& out) {
  const auto table = stringMember(request, "TableName");
  if (!table || table->empty()) return validation(out, "TableName is required");
  element key;
  if (request["Key"].get(key) != simdjson::SUCCESS) return validation(out, "Key is required");
  const auto text = keyText(key, false);
  if (!text) return validation(out, "The provided key element does not match the schema");
  const bool peer = items_.isPeer(*table);
  TableCapacity* capacity = settings_.capacity->table(*table);
  if (capacity && !capacity->admit(TableCapacity::Clock::now())) {
    bump(counters_.throttled);
    return throttled(out);
  }
  const auto index = items_.indexOf(*text);
  out += '{';
  size_t itemBytes = 0;
  if (index && items_.exists(*index, peer)) {
    out += R"("Item":)";
    const size_t start = out.size();
    if (hasMember(request, "ProjectionExpression")) {
      items_.appendKey(out, *index);
    } else {
      items_.appendItem(out, *index, peer);
    }
    itemBytes = out.size() - start;
  }
  const double units = readUnits(itemBytes, boolMember(request, "ConsistentRead"));
  if (capacity) capacity->charge(units);
  if (wantsCapacity(request)) {
    if (out.size() > 1) out += ',';
    out += R"("ConsumedCapacity":)";
    appendCapacity(out, *table, units);
  }
  out += '}';
  return 200;
}

int DynamoApi::batchGetItem(object request, std::string& out) {
  object requestItems;
  if (request["RequestItems"].get(requestItems) != simdjson::SUCCESS || requestItems.size() == 0) {
    return validation(out, "RequestItems must name at least one table");
  }

  // Checked in full before anything is written, as the service rejects a bad request whole.
  struct TableAsk {
    std::string_view table;
    array keys;
    bool keysOnly = false;
    bool consistent = false;
    TableCapacity* capacity = nullptr;  // null: unlimited
    bool admitted = true;               // false: the table is out of read capacity
    double units = 0;
  };
  std::vector<TableAsk> asks;
  std::vector<std::string_view> seen;
  size_t totalKeys = 0;
  for (auto [table, ask] : requestItems) {
    object fields;
    TableAsk entry;
    entry.table = table;
    if (ask.get(fields) != simdjson::SUCCESS ||
        fields["Keys"].get(entry.keys) != simdjson::SUCCESS || entry.keys.size() == 0) {
      return validation(out, "Each table in RequestItems needs a non-empty Keys list");
    }
    entry.keysOnly = hasMember(fields, "ProjectionExpression");
    entry.consistent = boolMember(fields, "ConsistentRead");
    seen.clear();
    for (element key : entry.keys) {
      const auto text = keyText(key, false);
      if (!text) return validation(out, "The provided key element does not match the schema");
      seen.push_back(*text);
    }
    std::sort(seen.begin(), seen.end());
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
      return validation(out, "Provided list of item keys contains duplicates");
    }
    totalKeys += entry.keys.size();
    asks.push_back(entry);
  }
  if (totalKeys > kBatchMaxKeys) {
    return validation(out, "Too many items requested for the BatchGetItem call");
  }

  // A table out of capacity leaves all its keys unprocessed; when no table has any left the
  // whole call is refused, as the service does.
  bool anyAdmitted = false;
  for (TableAsk& ask : asks) {
    ask.capacity = settings_.capacity->table(ask.table);
    ask.admitted = !ask.capacity || ask.capacity->admit(TableCapacity::Clock::now());
    anyAdmitted = anyAdmitted || ask.admitted;
  }
  if (!anyAdmitted) {
    bump(counters_.throttled);
    return throttled(out);
  }

  bump(counters_.batchKeys, totalKeys);
  std::vector<std::vector<element>> unprocessed(asks.size());
  out += R"({"Responses":{)";
  for (size_t t = 0; t < asks.size(); ++t) {
    TableAsk& ask = asks[t];
    const bool peer = items_.isPeer(ask.table);
    if (t > 0) out += ',';
    appendJsonString(out, ask.table);
    out += ":[";
    bool first = true;
    for (element key : ask.keys) {
      ++keysAsked_;
      const bool leftOver =
          !ask.admitted ||
          (settings_.unprocessedEvery > 0 && keysAsked_ % settings_.unprocessedEvery == 0) ||
          out.size() >= kBatchAnswerBytes;
      if (leftOver) {
        bump(counters_.unprocessed);
        unprocessed[t].push_back(key);
        continue;
      }
      const auto index = items_.indexOf(*keyText(key, false));
      if (!index || !items_.exists(*index, peer)) {
        ask.units += readUnits(0, ask.consistent);
        continue;
      }
      if (!first) out += ',';
      first = false;
      const size_t start = out.size();
      if (ask.keysOnly) {
        items_.appendKey(out, *index);
      } else {
        items_.appendItem(out, *index, peer);
      }
      ask.units += readUnits(out.size() - start, ask.consistent);
    }
    out += ']';
    if (ask.capacity) ask.capacity->charge(ask.units);
  }
  out += R"(},"UnprocessedKeys":{)";
  bool firstTable = true;
  for (size_t t = 0; t < asks.size(); ++t) {
    if (unprocessed[t].empty()) continue;
    if (!firstTable) out += ',';
    firstTable = false;
    appendJsonString(out, asks[t].table);
    out += R"(:{"Keys":[)";
    for (size_t k = 0; k < unprocessed[t].size(); ++k) {
      if (k > 0) out += ',';
      out += simdjson::minify(unprocessed[t][k]);
    }
    out += "]";
    if (asks[t].keysOnly) {
      // The projection travels with the keys so that a retry asks for the same attributes.
      object fields;
      std::string_view projection;
      if (requestItems[asks[t].table].get(fields) == simdjson::SUCCESS &&
          fields["ProjectionExpression"].get(projection) == simdjson::SUCCESS) {
        out += R"(,"ProjectionExpression":)";
        appendJsonString(out, projection);
      }
    }
    out += '}';
  }
  out += '}';
  if (wantsCapacity(request)) {
    out += R"(,"ConsumedCapacity":[)";
    for (size_t t = 0; t < asks.size(); ++t) {
      if (t > 0) out += ',';
      appendCapacity(out, asks[t].table, asks[t].units);
    }
    out += ']';
  }
  out += '}';
  return 200;
}
