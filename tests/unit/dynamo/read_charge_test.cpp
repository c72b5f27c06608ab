// DynamoDB's rules applied to the items an answer carries, for endpoints that do not say what a
// read consumed.

#include "dynamo/read_charge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wire_builders.h"

namespace {

using namespace quorlet;
using build::N;
using build::S;

TEST(ReadCharge, ItemBytesCountNamesAndValues) {
  AttributeValue list;
  list.emplaceL() = {S("ab"), N("7")};
  AttributeValue map;
  map.emplaceM() = {{"k", S("xyz")}};
  AttributeValue flag;
  flag.emplaceBool() = true;
  AttributeValue strings;
  strings.emplaceSS() = {"a", "bcd"};
  const struct {
    AttributeMap item;
    double bytes;
  } cases[] = {
      {{}, 0},
      {{{"id", S("hello")}}, 2 + 5},
      {{{"n", N("12345")}}, 1 + 3 + 1},     // 5 digits: 3 bytes, and 1
      {{{"n", N("-1.50E+3")}}, 1 + 2 + 1},  // 3 digits
      {{{"b", flag}}, 1 + 1},
      {{{"l", list}}, 1 + 3 + 2 + 2 + 2},  // 3, one per element, "ab", the number
      {{{"m", map}}, 1 + 3 + 1 + 1 + 3},   // 3, one per element, "k", "xyz"
      {{{"ss", strings}}, 2 + 4},
      {{{"a", S("x")}, {"bb", S("yy")}}, 2 + 4},
  };
  for (const auto& c : cases) EXPECT_EQ(itemBytes(c.item), c.bytes) << c.bytes;
}

TEST(ReadCharge, PagesAndLookupsRoundUpTo4KB) {
  const AttributeMap small = {{"id", S("a")}};
  const AttributeMap big = {{"id", S(std::string(5000, 'x'))}};  // 5002 bytes: two blocks
  const AttributeMap third = {{"p", S(std::string(3000, 'y'))}};
  // A page rounds once, over its summed sizes.
  EXPECT_EQ(scanPageCharge({}, false), 0.5);
  EXPECT_EQ(scanPageCharge({small, small}, false), 0.5);
  EXPECT_EQ(scanPageCharge({big, third}, false), 1);  // 8003 bytes: two blocks
  EXPECT_EQ(scanPageCharge({big, third}, true), 2);
  EXPECT_EQ(scanPageCharge({big, third, third}, false), 1.5);
  // Lookups round each item, and a key not found costs what a small item does.
  EXPECT_EQ(lookupCharge({small}, 1, false), 0.5);
  EXPECT_EQ(lookupCharge({}, 1, true), 1);
  EXPECT_EQ(lookupCharge({big, third}, 2, false), 1 + 0.5);
  EXPECT_EQ(lookupCharge({big, third}, 5, false), 1.5 + 3 * 0.5);
}

}  // namespace
