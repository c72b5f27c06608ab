#include "check/records.h"

#include "value/decode.h"

namespace quorlet {

DiffRecord checkRecord(RecordType type, const Roles& roles, std::string indexName) {
  DiffRecord record;
  record.type = type;
  record.table = roles.baseTable;
  record.base = roles.baseName;
  record.peer = roles.peerName;
  record.indexName = std::move(indexName);
  return record;
}

ValueMap recordKey(const AttributeMap& rawKey) {
  if (auto decoded = decodeAttributeMap(rawKey)) return std::move(*decoded);
  ValueMap raw;
  raw.emplace("_raw", Value{renderAttributeMap(rawKey)});
  return raw;
}

}  // namespace quorlet
