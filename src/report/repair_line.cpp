#include "report/repair_line.h"

#include <string_view>

#include "dynamo/wire_json.h"
#include "value/encode.h"

namespace quorlet {
namespace {

Result<std::string> writeRequest(std::string_view request, std::string_view member,
                                 const ValueMap& attributes) {
  auto wire = encodeAttributeMap(attributes);
  if (!wire) return tl::unexpected(wire.error());
  std::string line = "{\"";
  line += request;
  line += "\":{\"";
  line += member;
  line += "\":";
  appendAttributeMapJson(line, *wire);
  line += "}}\n";
  return line;
}

}  // namespace

Result<std::string> repairLine(const DiffRecord& record) {
  // Index findings carry other types; the name is checked too so that no index record can ever
  // turn into a write.
  if (!record.indexName.empty()) return std::string();
  if (record.type == RecordType::ItemDiff || record.type == RecordType::ItemMissingInPeer) {
    if (!record.baseItem || record.baseItem->kind() != Value::Kind::Map) {
      return fail(ErrorCode::InvalidInput,
                  std::string(recordTypeName(record.type)) + " record without its base item");
    }
    return writeRequest("PutRequest", "Item", std::get<ValueMap>(record.baseItem->v));
  }
  if (record.type == RecordType::ItemMissingInBase) {
    if (!record.key || record.key->empty()) {
      return fail(ErrorCode::InvalidInput,
                  std::string(recordTypeName(record.type)) + " record without its key");
    }
    return writeRequest("DeleteRequest", "Key", *record.key);
  }
  return std::string();
}

}  // namespace quorlet
