/*
 * Checks a value that can carry several typed members at once, from one held in place to the many
 * a broken answer may bring. membersOf turns a value into a list of short texts through the
 * readers, in a fixed order, so tests can compare what is there whatever the order of insertion.
 * It shows containers by size alone, so nested content is checked through equality, the rendered
 * text or a direct look inside.
 */
#include "dynamo/attribute_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wire_builders.h"

namespace {

using namespace quorlet;
using namespace quorlet::build;

// The members a value carries, as the readers see them, in the wire's order.
std::vector<std::string> membersOf(const AttributeValue& v) {
  std::vector<std::string> out;
  if (v.s()) out.push_back("S=" + *v.s());
  if (v.n()) out.push_back("N=" + *v.n());
  if (v.b()) out.push_back("B=" + *v.b());
  // The outer test asks whether the member is there, the inner one what it holds, so a BOOL of
  // false is still listed.
  if (v.boolean()) out.push_back(*v.boolean() ? "BOOL=true" : "BOOL=false");
  if (v.null()) out.push_back(*v.null() ? "NULL=true" : "NULL=false");
  if (v.m()) out.push_back("M#" + std::to_string(v.m()->size()));
  if (v.l()) out.push_back("L#" + std::to_string(v.l()->size()));
  if (v.ss()) out.push_back("SS#" + std::to_string(v.ss()->size()));
  if (v.ns()) out.push_back("NS#" + std::to_string(v.ns()->size()));
  if (v.bs()) out.push_back("BS#" + std::to_string(v.bs()->size()));
  return out;
}

TEST(AttributeValue, OneMemberIsHeldInPlace) {
  AttributeValue v;
  EXPECT_TRUE(v.empty());
  EXPECT_FALSE(v.single());
  EXPECT_EQ(membersOf(v), std::vector<std::string>{});

  v.emplaceN() = "12";
  EXPECT_TRUE(v.single());
  EXPECT_EQ(v.member(), AttributeValue::Member::N);
  EXPECT_EQ(v.more(), nullptr);
  EXPECT_EQ(membersOf(v), std::vector<std::string>{"N=12"});
  // Emplacing the member it carries starts that member afresh.
  EXPECT_EQ(v.emplaceN(), "");
  EXPECT_EQ(membersOf(v), std::vector<std::string>{"N="});
}

// A broken answer may carry several members in one value: each is kept, whatever the order it
// came in, and a repeated member keeps its last content.
TEST(AttributeValue, SeveralMembersAreAllKept) {
  AttributeValue v;
  v.emplaceSS() = {"a", "b"};
  v.emplaceS() = "x";
  v.emplaceNull() = false;
  v.emplaceS() = "y";
  v.emplaceL().resize(3);
  EXPECT_FALSE(v.single());
  EXPECT_EQ(membersOf(v), (std::vector<std::string>{"S=y", "NULL=false", "L#3", "SS#2"}));
  EXPECT_EQ(renderAttributeMap({{"v", v}}),
            R"({v: {S: "y", NULL: false, L: [{}, {}, {}], SS: ["a", "b"]}})");

  // Changed in place through a reader: the other members stay.
  *v.s() = "z";
  v.l()->pop_back();
  EXPECT_EQ(membersOf(v), (std::vector<std::string>{"S=z", "NULL=false", "L#2", "SS#2"}));
}

TEST(AttributeValue, EqualityComparesMembersWhateverTheirOrder) {
  // The first two values hold the same S and N, emplaced in opposite order, so a comparison that
  // relied on insertion order would tell them apart.
  AttributeValue sThenN = S("1");
  sThenN.emplaceN() = "1";
  AttributeValue nThenS = N("1");
  nThenS.emplaceS() = "1";
  AttributeValue sThenOtherN = S("1");
  sThenOtherN.emplaceN() = "2";
  struct Case {
    const char* name;
    AttributeValue a, b;
    bool equal;
  } cases[] = {
      {"same member and content", S("x"), S("x"), true},
      {"same content, other member", S("1"), N("1"), false},
      {"other content", S("x"), S("y"), false},
      {"empty and empty", AttributeValue{}, AttributeValue{}, true},
      {"empty and an empty text", AttributeValue{}, S(""), false},
      {"NULL false and BOOL false", NUL(false), BOOL(false), false},
      {"nested", M({{"l", L({N("1"), SS({"a"})})}}), M({{"l", L({N("1"), SS({"a"})})}}), true},
      {"nested, differing deep down", M({{"l", L({N("1")})}}), M({{"l", L({N("2")})}}), false},
      {"several, other order", sThenN, nThenS, true},
      {"several and one of them", sThenN, S("1"), false},
      {"several, other content", sThenN, sThenOtherN, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Both directions are tried because a comparison that only looked for the left side's members
    // on the right would find S("1") equal to a value with S and N.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(AttributeValue, CopiesOwnEveryMember) {
  AttributeValue original = S("x");
  // A second member makes the copy duplicate more than the one held in place, nested map included.
  original.emplaceM() = AttributeMap{{"k", N("1")}};
  AttributeValue copy = original;
  EXPECT_EQ(copy, original);
  *copy.m()->front().second.n() = "2";
  *copy.s() = "y";
  EXPECT_EQ(membersOf(original), (std::vector<std::string>{"S=x", "M#1"}));
  // M#1 gives only the size, so the nested number is read directly; a map shared with the copy
  // would now show "2".
  EXPECT_EQ(*original.m()->front().second.n(), "1");

  AttributeValue assigned = N("0");
  // The target held N before; that must be gone after the assignment, or the two would differ.
  assigned = original;
  EXPECT_EQ(assigned, original);
  AttributeValue moved = std::move(assigned);
  EXPECT_EQ(moved, original);
}

}  // namespace
