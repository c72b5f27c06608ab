#pragma once

// The lines of the repair file: one DynamoDB WriteRequest each, in the wire form that
// BatchWriteItem takes for the peer table, so that applying every line makes the peer's items
// match the base's as they were read.

#include <string>

#include "common/error.h"
#include "report/diff_record.h"

namespace quorlet {

// The line, ending with "\n", that mends what `record` found:
//   item_diff, item_missing_in_peer  {"PutRequest":{"Item":<base_item>}}
//   item_missing_in_base             {"DeleteRequest":{"Key":<key>}}
// and "" for every other record (index findings included: the table's own lines mend those;
// failed lookups say nothing about what the peer should hold). Fails when the record lacks the
// item or key it needs, or holds a number that is not finite.
Result<std::string> repairLine(const DiffRecord& record);

}  // namespace quorlet
