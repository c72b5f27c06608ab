#pragma once

// The parts of report records that every record of the data check shares, filled in one place.

#include <string>

#include "check/roles.h"
#include "dynamo/attribute_value.h"
#include "report/diff_record.h"

namespace quorlet {

// A record of `type` about the check with `roles`: its table (the base table), base and peer,
// and the index it was found through, when there is one.
DiffRecord checkRecord(RecordType type, const Roles& roles, std::string indexName = {});

// The key as records show it; a key that cannot be decoded is shown in its wire form.
ValueMap recordKey(const AttributeMap& rawKey);

}  // namespace quorlet
