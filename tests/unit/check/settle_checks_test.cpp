// The counting of a join's leftovers that their lookups found.

#include "check/settle_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/wire_builders.h"

namespace {

using namespace quorlet;
using namespace quorlet::build;

class EqualCheck final : public ItemCheck {
 public:
  Outcome settle(ScannedItem&, const PeerAnswer&) override { return Outcome::Equal; }
};

// Only a leftover the other side's scan could have brought counts: one its lookup found, that
// the scans did not pair, and that holds every key attribute of the index scanned.
TEST(LeftoverCheck, CountsOnlyWhatTheOtherScanCouldHavePaired) {
  const AttributeMap full{{"pk", S("p1")}, {"sk", N("1")}, {"a", S("x")}};
  const AttributeMap withoutIndexKey{{"pk", S("p1")}, {"sk", N("1")}};
  struct Case {
    std::string name;
    std::vector<std::string> indexKeys;
    bool paired;
    const AttributeMap* found;
    int64_t counted;
  };
  const std::vector<Case> cases = {
      {"table pass, found", {}, false, &full, 1},
      {"table pass, paired by the scans", {}, true, &full, 0},
      {"table pass, missing", {}, false, nullptr, 0},
      {"index pass, found with the index's keys", {"pk", "a"}, false, &full, 1},
      {"index pass, found without the index's sort key", {"pk", "a"}, false, &withoutIndexKey, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EqualCheck inner;
    std::atomic<int64_t> found{0};
    LeftoverCheck check(inner, found, c.indexKeys);
    ScannedItem item;
    item.paired = c.paired;
    check.settle(item, c.found ? PeerAnswer::found(*c.found) : PeerAnswer::missing());
    EXPECT_EQ(found.load(), c.counted);
  }
}

}  // namespace
