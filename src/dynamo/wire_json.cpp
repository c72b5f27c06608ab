#include "dynamo/wire_json.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/base64.h"
#include "common/json_string.h"

namespace quorlet {

namespace {

// ---- Writing ----------------------------------------------------------------------------------

void appendKey(std::string& out, std::string_view name) {
  // The helper writes the surrounding quotes as well as the escapes, so the output here is "name":
  // and the caller appends the value directly after it.
  appendJsonStringMinimal(out, name);
  out += ':';
}

// Writes a JSON array of strings; an empty list gives [] and is not left out.
void appendStringList(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonStringMinimal(out, list[i]);
  }
  out += ']';
}

// Declared ahead because values and maps recurse into each other: an M member holds a map, whose
// entries are values again.
void appendAttributeMap(std::string& out, const AttributeMap& map);

// Every present member is written, empty ones included, so that a value read from one response
// goes back to the service exactly as it came.
void appendAttributeValue(std::string& out, const AttributeValue& value) {
  out += '{';
  // Tracks whether a comma is due. Any of the members may be absent, so the separator can't be
  // tied to a fixed position; a value with only N set gives {"N":"5"}, and one with nothing set
  // gives {}.
  bool first = true;
  auto member = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    appendKey(out, name);
  };
  if (auto s = value.s()) {
    member("S");
    appendJsonStringMinimal(out, *s);
  }
  if (auto n = value.n()) {
    member("N");
    // Numbers travel as JSON strings in this protocol, so the digits are copied as text and never
    // pass through a floating point type that could round them.
    appendJsonStringMinimal(out, *n);
  }
  if (auto b = value.b()) {
    member("B");
    // Base64 text has no character that JSON must escape, so plain quotes are enough and the bytes
    // are encoded directly into the output without a temporary string.
    out += '"';
    appendBase64(out, *b);
    out += '"';
  }
  if (auto flag = value.boolean()) {
    member("BOOL");
    out += *flag ? "true" : "false";
  }
  if (auto flag = value.null()) {
    member("NULL");
    // The flag's own value is written, not a fixed true, so a NULL member that was read as false
    // goes back as false.
    out += *flag ? "true" : "false";
  }
  if (auto m = value.m()) {
    member("M");
    appendAttributeMap(out, *m);
  }
  if (auto l = value.l()) {
    member("L");
    out += '[';
    for (size_t i = 0; i < l->size(); ++i) {
      if (i > 0) out += ',';
      // Recursion handles lists inside lists and maps inside lists; the commas of the inner value
      // are counted by its own call.
      appendAttributeValue(out, (*l)[i]);
    }
    out += ']';
  }
  if (auto ss = value.ss()) {
    member("SS");
    appendStringList(out, *ss);
  }
  if (auto ns = value.ns()) {
    member("NS");
    appendStringList(out, *ns);
  }
  if (auto bs = value.bs()) {
    member("BS");
    out += '[';
    for (size_t i = 0; i < bs->size(); ++i) {
      if (i > 0) out += ',';
      out += '"';
      appendBase64(out, (*bs)[i]);
      out += '"';
    }
    out += ']';
  }
  out += '}';
}

// Entries are written in the order the map holds them, and a name that occurs twice in it would be
// written twice.
void appendAttributeMap(std::string& out, const AttributeMap& map) {
  out += '{';
  for (size_t i = 0; i < map.size(); ++i) {
    if (i > 0) out += ',';
    appendKey(out, map[i].first);
    appendAttributeValue(out, map[i].second);
  }
  out += '}';
}

// The read options shared by Scan, GetItem and BatchGetItem, each member after a comma. Names go
// through placeholders (#p0, #p1...), so that reserved words and names with dots, blanks or
// other characters an expression cannot hold are read as they are; a name given twice is asked
// for once, since the service refuses overlapping paths.
void appendReadOptions(std::string& out, bool consistentRead,
                       const std::vector<std::string>& projection) {
  // Written only when true, since leaving it out already means an eventually consistent read. The
  // leading comma means the caller must have written at least one member of the same object before
  // calling.
  if (consistentRead) {
    out += ',';
    appendKey(out, "ConsistentRead");
    out += "true";
  }
  // With no names, both expression members are left out and the service returns whole items.
  if (projection.empty()) return;
  // Holds pointers into the caller's list, so no name is copied; they stay valid because the list
  // is not changed during the call. The search below is linear per name, which suits short
  // projections.
  std::vector<const std::string*> names;
  names.reserve(projection.size());
  for (const auto& name : projection) {
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](const std::string* other) { return *other == name; });
    if (!seen) names.push_back(&name);
  }
  out += ',';
  appendKey(out, "ProjectionExpression");
  out += '"';
  // The index in the deduplicated list is the placeholder number, and the second loop must use the
  // same numbering. For the names a.b, id, a.b this writes "#p0,#p1", and the loop below writes
  // {"#p0":"a.b","#p1":"id"}.
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += "#p";
    out += std::to_string(i);
  }
  out += '"';
  out += ',';
  appendKey(out, "ExpressionAttributeNames");
  out += '{';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += "\"#p";
    out += std::to_string(i);
    out += "\":";
    appendJsonStringMinimal(out, *names[i]);
  }
  out += '}';
}

}  // namespace

// The map writer sits in an unnamed namespace, so this wrapper is what other source files can
// call. It appends and leaves earlier text in the string alone.
void appendAttributeMapJson(std::string& out, const AttributeMap& map) {
  appendAttributeMap(out, map);
}

namespace {

// ---- Reading ----------------------------------------------------------------------------------

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// Where in the body a problem lies, built only on the way out of a failed parse.
struct ParseError {
  // Path from the top of the body to the bad value; empty while no enclosing reader has added its
  // segment yet.
  std::string where;
  std::string what;

  // Called from the innermost level outwards, so segments go in at the front. A dot separates
  // names but not an index: starting from N, adding price, [2] and Items in turn gives price.N,
  // then [2].price.N, then Items[2].price.N.
  void within(std::string_view segment) {
    if (where.empty() || where.front() == '[') {
      where.insert(0, segment);
    } else {
      where.insert(0, ".");
      where.insert(0, segment);
    }
  }

  std::string text() const { return where.empty() ? what : where + ": " + what; }
};

using ParseStatus = tl::expected<void, ParseError>;

// Starts an error with an empty path. The reader that finds the fault knows only what is wrong;
// the readers around it know where.
tl::unexpected<ParseError> problem(std::string what) {
  return tl::unexpected<ParseError>(ParseError{{}, std::move(what)});
}

std::string indexSegment(size_t index) {
  return "[" + std::to_string(index) + "]";
}

ParseStatus readString(element e, std::string& out) {
  std::string_view text;
  if (e.get(text) != simdjson::SUCCESS) return problem("expected a string");
  // The view points into memory owned by the parser, which the next parse on this thread
  // overwrites, so the text has to be copied here.
  out.assign(text);
  return {};
}

ParseStatus readBool(element e, bool& out) {
  if (e.get(out) != simdjson::SUCCESS) return problem("expected a boolean");
  return {};
}

// Fills a vector by handing each new slot to the element reader, which lets the same loop serve
// strings, bytes, attribute values, items and key schemas. Stops at the first bad element and
// leaves the vector partly filled, so a caller must not use it after an error.
template <typename T, typename ReadOne>
ParseStatus readArray(element e, std::vector<T>& out, ReadOne readOne) {
  array items;
  if (e.get(items) != simdjson::SUCCESS) return problem("expected an array");
  out.clear();
  out.reserve(items.size());
  size_t index = 0;
  for (element item : items) {
    auto status = readOne(item, out.emplace_back());
    if (!status) {
      // The index is turned into text only here, so an array without errors pays nothing for its
      // error paths.
      status.error().within(indexSegment(index));
      return status;
    }
    ++index;
  }
  return {};
}

// Items are read by one walk over the parser's tape (simdjson's documented DOM layout: one 64-bit
// word per value, its type in the top byte; a container's word holds the index just past its end
// and its element count; a string's word the offset of its length and bytes in the string buffer),
// straight into their wire values, with no element objects or result wrappers per value. The walk
// reports success as a flag and keeps the one error it meets, with its path built on the way out,
// so that the common case (every value well formed) costs no error object per value.
//
// The layout is simdjson's own (its tape.md), read through the parser's public document; the
// tests read every JSON type through it, so that a simdjson that laid its tape out otherwise
// would fail them. A reader views the document of the thread's parser (parseTop) and is used
// before that thread parses again; what it builds owns its data.
class TapeReader {
 public:
  explicit TapeReader(const simdjson::dom::document& doc)
      : tape_(doc.tape.get()), strings_(doc.string_buf.get()) {}

  // The top-level value (the parse required an object).
  static constexpr size_t kTop = 1;

  // The index of the value stored under `name` in the object at `at` (the first such member, as
  // simdjson's own lookup finds), or 0 when it has none or holds null.
  size_t member(size_t at, std::string_view name) const {
    const size_t end = after(at) - 1;
    for (size_t i = at + 1; i < end; i = after(i + 1)) {
      if (text(i) == name) return typeAt(i + 1) == 'n' ? 0 : i + 1;
    }
    return 0;
  }

  bool isObject(size_t at) const { return typeAt(at) == '{'; }

  bool readMap(size_t at, AttributeMap& out) {
    if (typeAt(at) != '{') return failed("expected an object");
    out.clear();
    out.reserve(count(at));
    const size_t end = after(at) - 1;
    for (size_t i = at + 1; i < end; i = after(i + 1)) {
      // Built in its slot: a moved temporary would cost a pass over all ten members.
      const std::string_view name = text(i);
      Attribute& entry = out.emplace_back();
      entry.first.assign(name.data(), name.size());
      if (!readValue(i + 1, entry.second)) return within(name);
    }
    return true;
  }

  bool readMaps(size_t at, std::vector<AttributeMap>& out) {
    if (typeAt(at) != '[') return failed("expected an array");
    out.clear();
    out.reserve(count(at));
    const size_t end = after(at) - 1;
    size_t index = 0;
    for (size_t i = at + 1; i < end; i = after(i), ++index) {
      if (!readMap(i, out.emplace_back())) return withinIndex(index);
    }
    return true;
  }

  ParseError& error() { return error_; }

 private:
  enum class Name : uint8_t { S, N, B, Bool, Null, M, L, SS, NS, BS, Other };

  char typeAt(size_t at) const { return static_cast<char>(tape_[at] >> 56); }

  // The index just past the value at `at`.
  size_t after(size_t at) const {
    switch (typeAt(at)) {
      case '{':
      case '[':
        return static_cast<uint32_t>(tape_[at]);
      case 'l':
      case 'u':
      case 'd':
        return at + 2;
      default:
        return at + 1;
    }
  }

  // A container's element count, saturated where simdjson saturates it: only a reservation.
  size_t count(size_t at) const {
    return static_cast<size_t>((tape_[at] >> 32) & simdjson::internal::JSON_COUNT_MASK);
  }

  // The text of the string at `at`, which must be one.
  std::string_view text(size_t at) const {
    const uint8_t* where = strings_ + (tape_[at] & simdjson::internal::JSON_VALUE_MASK);
    uint32_t length;
    std::memcpy(&length, where, sizeof(length));
    return {reinterpret_cast<const char*>(where + sizeof(length)), length};
  }

  // The member a name stands for, without a chain of comparisons per member.
  static Name nameOf(std::string_view name) {
    switch (name.size()) {
      case 1:
        switch (name[0]) {
          case 'S':
            return Name::S;
          case 'N':
            return Name::N;
          case 'B':
            return Name::B;
          case 'M':
            return Name::M;
          case 'L':
            return Name::L;
          default:
            return Name::Other;
        }
      case 2:
        if (name[1] != 'S') return Name::Other;
        switch (name[0]) {
          case 'S':
            return Name::SS;
          case 'N':
            return Name::NS;
          case 'B':
            return Name::BS;
          default:
            return Name::Other;
        }
      case 4:
        if (name == "BOOL") return Name::Bool;
        if (name == "NULL") return Name::Null;
        return Name::Other;
      default:
        return Name::Other;
    }
  }

  bool readValue(size_t at, AttributeValue& out) {
    if (typeAt(at) != '{') return failed("expected an attribute value object");
    const size_t end = after(at) - 1;
    for (size_t i = at + 1; i < end; i = after(i + 1)) {
      const std::string_view name = text(i);
      const size_t member = i + 1;
      bool ok = true;
      switch (nameOf(name)) {
        case Name::S:
          ok = isString(member, "expected a string");
          if (ok) out.emplaceS(text(member));
          break;
        case Name::N:
          ok = isString(member, "expected a string");
          if (ok) out.emplaceN(text(member));
          break;
        case Name::B:
          ok = readBytes(member, out.emplaceB());
          break;
        case Name::Bool:
          ok = readBool(member, out.emplaceBool());
          break;
        case Name::Null:
          ok = readBool(member, out.emplaceNull());
          break;
        case Name::M:
          ok = readMap(member, out.emplaceM());
          break;
        case Name::L:
          ok = readList(member, out.emplaceL());
          break;
        case Name::SS:
          ok = readTexts(member, out.emplaceSS(), false);
          break;
        case Name::NS:
          ok = readTexts(member, out.emplaceNS(), false);
          break;
        case Name::BS:
          ok = readTexts(member, out.emplaceBS(), true);
          break;
        case Name::Other:
          break;
      }
      if (!ok) return within(name);
    }
    return true;
  }

  bool isString(size_t at, const char* otherwise) {
    return typeAt(at) == '"' || failed(otherwise);
  }

  bool readString(size_t at, std::string& out) {
    if (!isString(at, "expected a string")) return false;
    out.assign(text(at));
    return true;
  }

  bool readBool(size_t at, bool& out) {
    const char type = typeAt(at);
    if (type != 't' && type != 'f') return failed("expected a boolean");
    out = type == 't';
    return true;
  }

  bool readBytes(size_t at, std::string& out) {
    if (typeAt(at) != '"') return failed("expected a base64 string");
    auto bytes = decodeBase64(text(at));
    if (!bytes) return failed("invalid base64");
    out = std::move(*bytes);
    return true;
  }

  bool readList(size_t at, std::vector<AttributeValue>& out) {
    if (typeAt(at) != '[') return failed("expected an array");
    out.clear();
    out.reserve(count(at));
    const size_t end = after(at) - 1;
    size_t index = 0;
    for (size_t i = at + 1; i < end; i = after(i), ++index) {
      if (!readValue(i, out.emplace_back())) return withinIndex(index);
    }
    return true;
  }

  // SS and NS (texts as sent), or BS (base64, decoded).
  bool readTexts(size_t at, std::vector<std::string>& out, bool bytes) {
    if (typeAt(at) != '[') return failed("expected an array");
    out.clear();
    out.reserve(count(at));
    const size_t end = after(at) - 1;
    size_t index = 0;
    for (size_t i = at + 1; i < end; i = after(i), ++index) {
      if (bytes) {
        if (!readBytes(i, out.emplace_back())) return withinIndex(index);
      } else {
        if (!isString(i, "expected a string")) return withinIndex(index);
        out.emplace_back(text(i));
      }
    }
    return true;
  }

  bool failed(const char* what) {
    error_ = ParseError{{}, what};
    return false;
  }

  bool within(std::string_view segment) {
    error_.within(segment);
    return false;
  }

  bool withinIndex(size_t index) {
    error_.within(indexSegment(index));
    return false;
  }

  const uint64_t* tape_;
  const uint8_t* strings_;
  ParseError error_;
};

// A member given as JSON null counts as absent, as it does for the service's own SDKs.
template <typename T, typename Read>
ParseStatus readOptional(object parent, std::string_view name, std::optional<T>& out, Read read) {
  element e;
  // A failed lookup means the member is missing, which is no error here; the null test runs only
  // when the lookup succeeded and the element is set.
  if (parent[name].get(e) != simdjson::SUCCESS || e.is_null()) return {};
  // The optional is engaged before its content is read, so after a failure it may hold a partial
  // value. The public parse functions drop or reset the result in that case.
  auto status = read(e, out.emplace());
  if (!status) status.error().within(name);
  return status;
}

// A member read into a plain field, which keeps its default when the member is absent or null.
template <typename T, typename Read>
ParseStatus readField(object parent, std::string_view name, T& out, Read read) {
  element e;
  if (parent[name].get(e) != simdjson::SUCCESS || e.is_null()) return {};
  // The target is passed through untouched until the reader runs. That also allows a caller to
  // pass the enclosing struct itself as the target, so that fields of a nested JSON object land in
  // one flat struct.
  auto status = read(e, out);
  if (!status) status.error().within(name);
  return status;
}

// Absent AttributeName or KeyType members leave the defaults in place; only a member of the wrong
// type fails.
ParseStatus readKeySchema(element e, std::vector<KeySchemaElement>& out) {
  return readArray(e, out, [](element item, KeySchemaElement& key) -> ParseStatus {
    object fields;
    if (item.get(fields) != simdjson::SUCCESS) return problem("expected an object");
    if (auto s = readField(fields, "AttributeName", key.attributeName, readString); !s) return s;
    return readField(fields, "KeyType", key.keyType, readString);
  });
}

// An object member whose fields `readFields` reads.
template <typename T, typename ReadFields>
auto objectReader(ReadFields readFields) {
  // The field reader is captured by value because the returned lambda is used after this function
  // has returned. T must be named by the caller, as nothing in the arguments lets the compiler
  // deduce it.
  return [readFields](element e, T& out) -> ParseStatus {
    object fields;
    if (e.get(fields) != simdjson::SUCCESS) return problem("expected an object");
    return readFields(fields, out);
  };
}

ParseStatus readStringList(element e, std::vector<std::string>& out) {
  return readArray(e, out, readString);
}

// A local or global secondary index: the members both kinds have.
template <typename Index>
ParseStatus readIndex(element e, Index& out) {
  object fields;
  if (e.get(fields) != simdjson::SUCCESS) return problem("expected an object");
  if (auto s = readField(fields, "IndexName", out.indexName, readString); !s) return s;
  if (auto s = readField(fields, "KeySchema", out.keySchema, readKeySchema); !s) return s;
  // Projection is a nested object in the body, but its fields belong to the index struct itself,
  // so the index is passed on as the target. An error still names the nesting, for example
  // Projection.ProjectionType.
  return readField(
      fields, "Projection", out, objectReader<Index>([](object projection, Index& index) {
        auto s = readOptional(projection, "ProjectionType", index.projectionType, readString);
        if (!s) return s;
        return readField(projection, "NonKeyAttributes", index.nonKeyAttributes, readStringList);
      }));
}

// The members of `Table` that only the table settings comparison reads.
ParseStatus readTableSettings(object table, TableSettingsDescription& out) {
  using Settings = TableSettingsDescription;
  // Reads stop at the first failure, possibly with some settings already filled in, so the caller
  // has to discard the whole struct on an error.
  ParseStatus s = readField(table, "GlobalSecondaryIndexes", out.globalSecondaryIndexes,
                            [](element e, std::vector<GlobalSecondaryIndexDescription>& list) {
                              return readArray(e, list, readIndex<GlobalSecondaryIndexDescription>);
                            });
  if (!s) return s;
  // This and the following summaries each unpack a small nested object into the same flat settings
  // struct. A missing summary leaves its optionals as they were, which lets a reader tell absent
  // from present.
  s = readField(table, "StreamSpecification", out,
                objectReader<Settings>([](object stream, Settings& settings) {
                  auto s = readOptional(stream, "StreamEnabled", settings.streamEnabled, readBool);
                  if (!s) return s;
                  return readOptional(stream, "StreamViewType", settings.streamViewType,
                                      readString);
                }));
  if (!s) return s;
  s = readField(table, "BillingModeSummary", out,
                objectReader<Settings>([](object summary, Settings& settings) {
                  return readOptional(summary, "BillingMode", settings.billingMode, readString);
                }));
  if (!s) return s;
  s = readField(table, "SSEDescription", out,
                objectReader<Settings>([](object sse, Settings& settings) {
                  auto s = readOptional(sse, "Status", settings.sseStatus, readString);
                  if (!s) return s;
                  return readOptional(sse, "SSEType", settings.sseType, readString);
                }));
  if (!s) return s;
  s = readField(table, "TableClassSummary", out,
                objectReader<Settings>([](object summary, Settings& settings) {
                  return readOptional(summary, "TableClass", settings.tableClass, readString);
                }));
  if (!s) return s;
  return readOptional(table, "DeletionProtectionEnabled", out.deletionProtectionEnabled, readBool);
}

ParseStatus readInt64(element e, int64_t& out) {
  // A fraction, a quoted number or a value above the signed 64-bit range is refused rather than
  // rounded or cut.
  if (e.get(out) != simdjson::SUCCESS) return problem("expected a 64-bit integer");
  return {};
}

ParseStatus readLocalIndex(element e, LocalSecondaryIndexDescription& out) {
  if (auto s = readIndex(e, out); !s) return s;
  object fields;
  if (e.get(fields) != simdjson::SUCCESS) return problem("expected an object");
  if (auto s = readOptional(fields, "ItemCount", out.itemCount, readInt64); !s) return s;
  return readOptional(fields, "IndexSizeBytes", out.sizeBytes, readInt64);
}

// Each thread keeps one parser and one padded copy buffer. A fresh parser per body would allocate
// and page-fault several times the body's size on every Scan page, which costs more than the parse
// itself; per-thread reuse needs no lock. Only the thread that owns them ever touches them.
struct ScratchParser {
  // Owns the parsed document, so elements and objects taken from it are only views into this
  // member.
  simdjson::dom::parser parser;
  std::string padded;
};

ScratchParser& scratchParser() {
  // Built on the first use in a thread and destroyed when that thread ends, so the returned
  // reference must not be handed to another thread.
  thread_local ScratchParser scratch;
  return scratch;
}

// Parses the whole body with the thread's parser and requires an object at the top. The object
// stays valid until this thread parses its next body.
Result<object> parseTop(std::string_view body) {
  ScratchParser& scratch = scratchParser();
  scratch.padded.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  scratch.padded.assign(body);
  element doc;
  auto error = scratch.parser.parse(scratch.padded.data(), body.size(), false).get(doc);
  if (error != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput,
                std::string("malformed JSON: ") + simdjson::error_message(error));
  }
  object top;
  if (doc.get(top) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "the body is not a JSON object");
  }
  return top;
}

}  // namespace

std::string encodeDescribeTableRequest(const std::string& tableName) {
  std::string out = "{";
  appendKey(out, "TableName");
  appendJsonStringMinimal(out, tableName);
  out += '}';
  return out;
}

void appendConsumedCapacity(std::string& out, bool consumedCapacity) {
  if (!consumedCapacity) return;
  out += ',';
  appendKey(out, "ReturnConsumedCapacity");
  out += "\"TOTAL\"";
}

std::string encodeScanRequest(const ScanRequest& request, bool consumedCapacity) {
  std::string out = "{";
  appendKey(out, "TableName");
  appendJsonStringMinimal(out, request.tableName);
  if (request.indexName) {
    out += ',';
    appendKey(out, "IndexName");
    appendJsonStringMinimal(out, *request.indexName);
  }
  if (request.limit) {
    out += ',';
    appendKey(out, "Limit");
    out += std::to_string(*request.limit);
  }
  if (request.exclusiveStartKey) {
    out += ',';
    appendKey(out, "ExclusiveStartKey");
    appendAttributeMap(out, *request.exclusiveStartKey);
  }
  if (request.segment) {
    out += ',';
    appendKey(out, "Segment");
    out += std::to_string(*request.segment);
  }
  if (request.totalSegments) {
    out += ',';
    appendKey(out, "TotalSegments");
    out += std::to_string(*request.totalSegments);
  }
  appendReadOptions(out, request.consistentRead, request.projection);
  appendConsumedCapacity(out, consumedCapacity);
  out += '}';
  return out;
}

// Sends only the table and the key, so the service applies its defaults: an eventually consistent
// read of the whole item. The overload below adds the read options.
std::string encodeGetItemRequest(const std::string& tableName, const AttributeMap& key) {
  std::string out = "{";
  appendKey(out, "TableName");
  appendJsonStringMinimal(out, tableName);
  out += ',';
  appendKey(out, "Key");
  appendAttributeMap(out, key);
  out += '}';
  return out;
}

std::string encodeGetItemRequest(const GetItemRequest& request, bool consumedCapacity) {
  std::string out = "{";
  appendKey(out, "TableName");
  appendJsonStringMinimal(out, request.tableName);
  out += ',';
  appendKey(out, "Key");
  appendAttributeMap(out, request.key);
  appendReadOptions(out, request.consistentRead, request.projection);
  appendConsumedCapacity(out, consumedCapacity);
  out += '}';
  return out;
}

std::string encodeBatchGetItemRequest(const BatchGetRequest& request, bool consumedCapacity) {
  std::string out = "{";
  appendKey(out, "RequestItems");
  out += '{';
  appendKey(out, request.tableName);
  out += '{';
  appendKey(out, "Keys");
  out += '[';
  for (size_t i = 0; i < request.keys.size(); ++i) {
    if (i > 0) out += ',';
    appendAttributeMap(out, request.keys[i]);
  }
  out += ']';
  appendReadOptions(out, request.consistentRead, request.projection);
  out += "}}";
  appendConsumedCapacity(out, consumedCapacity);
  out += '}';
  return out;
}

Result<TableDescription> parseDescribeTableResponse(std::string_view body) {
  auto top = parseTop(body);
  if (!top) return tl::unexpected(top.error());
  element tableElement;
  if ((*top)["Table"].get(tableElement) != simdjson::SUCCESS || tableElement.is_null()) {
    return fail(ErrorCode::InvalidInput, "the response has no Table");
  }
  object table;
  if (tableElement.get(table) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "Table: expected an object");
  }

  TableDescription out;
  ParseStatus status = readField(table, "KeySchema", out.keySchema, readKeySchema);
  if (status) {
    status = readField(table, "LocalSecondaryIndexes", out.localSecondaryIndexes,
                       [](element e, std::vector<LocalSecondaryIndexDescription>& list) {
                         return readArray(e, list, readLocalIndex);
                       });
  }
  if (status) {
    status = readField(
        table, "AttributeDefinitions", out.attributeDefinitions,
        [](element e, std::vector<AttributeDefinition>& list) {
          return readArray(e, list, [](element item, AttributeDefinition& def) -> ParseStatus {
            object fields;
            if (item.get(fields) != simdjson::SUCCESS) {
              return problem("expected an object");
            }
            auto s = readField(fields, "AttributeName", def.attributeName, readString);
            if (!s) return s;
            return readField(fields, "AttributeType", def.attributeType, readString);
          });
        });
  }
  if (status) status = readOptional(table, "ItemCount", out.itemCount, readInt64);
  if (status) status = readOptional(table, "TableSizeBytes", out.sizeBytes, readInt64);
  if (!status) {
    status.error().within("Table");
    return fail(ErrorCode::InvalidInput, status.error().text());
  }
  if (auto settings = readTableSettings(table, out.settings); !settings) {
    settings.error().within("Table");
    out.settings = TableSettingsDescription{};
    out.settings.problem = settings.error().text();
  }
  return out;
}

Result<TimeToLiveDescription> parseDescribeTimeToLiveResponse(std::string_view body) {
  auto top = parseTop(body);
  if (!top) return tl::unexpected(top.error());
  TimeToLiveDescription out;
  auto status = readField(
      *top, "TimeToLiveDescription", out,
      objectReader<TimeToLiveDescription>([](object ttl, TimeToLiveDescription& description) {
        auto s = readOptional(ttl, "TimeToLiveStatus", description.status, readString);
        if (!s) return s;
        return readOptional(ttl, "AttributeName", description.attributeName, readString);
      }));
  if (!status) return fail(ErrorCode::InvalidInput, status.error().text());
  return out;
}

Result<ContinuousBackupsDescription> parseDescribeContinuousBackupsResponse(std::string_view body) {
  auto top = parseTop(body);
  if (!top) return tl::unexpected(top.error());
  using Backups = ContinuousBackupsDescription;
  Backups out;
  auto status =
      readField(*top, "ContinuousBackupsDescription", out,
                objectReader<Backups>([](object backups, Backups& description) {
                  auto s = readOptional(backups, "ContinuousBackupsStatus",
                                        description.continuousBackupsStatus, readString);
                  if (!s) return s;
                  return readField(backups, "PointInTimeRecoveryDescription", description,
                                   objectReader<Backups>([](object pitr, Backups& d) {
                                     return readOptional(pitr, "PointInTimeRecoveryStatus",
                                                         d.pointInTimeRecoveryStatus, readString);
                                   }));
                }));
  if (!status) return fail(ErrorCode::InvalidInput, status.error().text());
  return out;
}

// ConsumedCapacity of Scan and GetItem: an object whose CapacityUnits is the read's cost.
ParseStatus readConsumed(element e, double& out) {
  object fields;
  if (e.get(fields) != simdjson::SUCCESS) return problem("expected an object");
  element units;
  if (fields["CapacityUnits"].get(units) != simdjson::SUCCESS || units.is_null()) {
    out = 0;
    return {};
  }
  if (units.get(out) != simdjson::SUCCESS || !(out >= 0)) {
    ParseError error{{}, "expected a number of at least 0"};
    error.within("CapacityUnits");
    return tl::unexpected(std::move(error));
  }
  return {};
}

namespace {

// The member `name` of the object at `at`, read by `read` (which gets its tape index) when it is
// present and not null. On failure the reader's error says where.
template <typename Read>
bool tapeMember(TapeReader& reader, size_t at, std::string_view name, Read read) {
  const size_t member = reader.member(at, name);
  if (member == 0 || read(member)) return true;
  reader.error().within(name);
  return false;
}

template <typename Read>
ParseStatus readTapeMember(TapeReader& reader, size_t at, std::string_view name, Read read) {
  if (tapeMember(reader, at, name, read)) return {};
  return tl::unexpected(std::move(reader.error()));
}

TapeReader topReader() {
  return TapeReader(scratchParser().parser.doc);
}

}  // namespace

Result<ScanPage> parseScanResponse(std::string_view body) {
  auto top = parseTop(body);
  if (!top) return tl::unexpected(top.error());
  TapeReader reader = topReader();
  ScanPage out;
  ParseStatus status = readTapeMember(reader, TapeReader::kTop, "Items", [&](size_t at) {
    return reader.readMaps(at, out.items);
  });
  if (status) {
    status = readTapeMember(reader, TapeReader::kTop, "LastEvaluatedKey", [&](size_t at) {
      return reader.readMap(at, out.lastEvaluatedKey.emplace());
    });
  }
  if (status) status = readOptional(*top, "ConsumedCapacity", out.consumedUnits, readConsumed);
  if (!status) return fail(ErrorCode::InvalidInput, status.error().text());
  return out;
}

Result<GetItemResponse> parseGetItemResponse(std::string_view body) {
  auto top = parseTop(body);
  if (!top) return tl::unexpected(top.error());
  TapeReader reader = topReader();
  GetItemResponse out;
  ParseStatus status = readTapeMember(reader, TapeReader::kTop, "Item", [&](size_t at) {
    return reader.readMap(at, out.item.emplace());
  });
  if (status) status = readOptional(*top, "ConsumedCapacity", out.consumedUnits, readConsumed);
  if (!status) return fail(ErrorCode::InvalidInput, status.error().text());
  return out;
}

Result<BatchGetPage> parseBatchGetItemResponse(std::string_view body, std::string_view tableName) {
  auto top = parseTop(body);
  if (!top) return tl::unexpected(top.error());
  TapeReader reader = topReader();
  BatchGetPage out;
  // Responses and UnprocessedKeys are objects keyed by table name; only the table asked for
  // matters.
  const auto isObject = [&](size_t at) {
    if (reader.isObject(at)) return true;
    reader.error() = ParseError{{}, "expected an object"};
    return false;
  };
  ParseStatus status = readTapeMember(reader, TapeReader::kTop, "Responses", [&](size_t tables) {
    if (!isObject(tables)) return false;
    return tapeMember(reader, tables, tableName,
                            [&](size_t at) { return reader.readMaps(at, out.items); });
  });
  if (status) {
    status = readTapeMember(reader, TapeReader::kTop, "UnprocessedKeys", [&](size_t tables) {
      if (!isObject(tables)) return false;
      return tapeMember(reader, tables, tableName, [&](size_t keysAndAttributes) {
        if (!isObject(keysAndAttributes)) return false;
        return tapeMember(reader, keysAndAttributes, "Keys", [&](size_t at) {
          return reader.readMaps(at, out.unprocessedKeys);
        });
      });
    });
  }
  // BatchGetItem's ConsumedCapacity is a list, one entry per table read.
  if (status) {
    element consumed;
    if ((*top)["ConsumedCapacity"].get(consumed) == simdjson::SUCCESS && !consumed.is_null()) {
      simdjson::dom::array entries;
      if (consumed.get(entries) != simdjson::SUCCESS) {
        ParseError error{{}, "expected an array"};
        error.within("ConsumedCapacity");
        status = tl::unexpected(std::move(error));
      } else {
        double total = 0;
        for (element entry : entries) {
          object fields;
          std::string_view table;
          if (entry.get(fields) == simdjson::SUCCESS &&
              fields["TableName"].get(table) == simdjson::SUCCESS && table != tableName) {
            continue;
          }
          double units = 0;
          status = readConsumed(entry, units);
          if (!status) {
            status.error().within("ConsumedCapacity");
            break;
          }
          total += units;
        }
        if (status) out.consumedUnits = total;
      }
    }
  }
  if (!status) return fail(ErrorCode::InvalidInput, status.error().text());
  return out;
}

// Never reports a failure of its own: a body that is not a JSON object, such as an HTML page from
// a proxy, gives empty fields, and the caller still has the HTTP status to go by.
ServiceErrorBody parseErrorBody(std::string_view body) {
  ServiceErrorBody out;
  auto top = parseTop(body);
  if (!top) return out;
  std::string_view text;
  if ((*top)["__type"].get(text) == simdjson::SUCCESS) {
    // The type may come with a namespace before a hash sign; only the part after the last one is
    // kept, so prefix#ResourceNotFoundException becomes ResourceNotFoundException. Without a hash
    // sign the whole text is the code.
    const size_t hash = text.rfind('#');
    out.code.assign(hash == std::string_view::npos ? text : text.substr(hash + 1));
  }
  // Both spellings occur in service errors. The lowercase one is tried first, and the other is
  // looked up only if that one is missing or not a string.
  if ((*top)["message"].get(text) == simdjson::SUCCESS ||
      (*top)["Message"].get(text) == simdjson::SUCCESS) {
    out.message.assign(text);
  }
  return out;
}

}  // namespace quorlet
