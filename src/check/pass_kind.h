#pragma once

namespace quorlet {

// The passes of a check: the base table itself, each of its local secondary indexes, and the
// reverse pass that looks every key of the peer up in the base.
enum class PassKind { Table, Index, Reverse };

}  // namespace quorlet
