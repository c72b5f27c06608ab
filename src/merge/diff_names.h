#pragma once

// The attribute names behind a difference text (an item_diff's cmp_diff). The text is one entry
// per differing top-level attribute, "NAME: BASE -> PEER", joined by "; ". Names and values are
// written raw, so both may hold ": ", "; " or " -> " themselves: the text is read against the
// names the two items really have.

#include <string>
#include <string_view>
#include <vector>

namespace quorlet {

// The names that `cmpDiff` has entries for, in the order of the text. `baseNames` and
// `peerNames` are the top-level attribute names of the base and the peer item. An entry for a
// name only the peer item has reads "NAME: (missing in source) -> ...", one for a name only the
// base item has "NAME: ... -> (missing in target)", and every such name has an entry: the text
// is split where these rules hold. When no cut gives every such name an entry (a name left out
// of the comparison has none), the last rule is dropped. A text that still cannot be split
// (items that do not match it) is read naively: each entry's name runs to its first ": ".
std::vector<std::string> diffEntryNames(std::string_view cmpDiff,
                                        const std::vector<std::string>& baseNames,
                                        const std::vector<std::string>& peerNames);

}  // namespace quorlet
