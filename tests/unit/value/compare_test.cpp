/*
 * Pins down when two items count as equal and how their differences are written. deepEqual is
 * strict about kind and list order, while compareAndDiff also accepts lists that match once
 * sorted, and turns what is left into entries joined by "; ". Where sets are involved,
 * convertToMap first runs on both items so that sets arrive as lists; the number tests start a
 * step earlier still, with decodeAttributeMap on wire values. sortSlicesInData and compareOrder
 * are also tested directly, since a sorted copy must not depend on the order of its input.
 */
#include "value/compare.h"

#include <gtest/gtest.h>

#include "support/builders.h"
#include "value/decode.h"
#include "value/normalize.h"
#include "value/text.h"

using namespace quorlet::build;

namespace {

using namespace quorlet;

// Kinds have to match even where contents look alike, and lists are compared position by position.
// So [104, 105] is not the bytes "hi", though both hold 104 and 105, and [1, 2] is not [2, 1].
// Zeros of opposite sign still count as one number.
TEST(DeepEqual, KindsNeverMix) {
  struct Case {
    const char* name;
    Value a;
    Value b;
    bool equal;
  };
  const Case cases[] = {
      {"null null", null(), null(), true},
      {"null vs empty list", null(), list({}), false},
      {"number vs string", num(1), str("1"), false},
      {"true vs string", boolean(true), str("true"), false},
      {"+0 and -0", num(0.0), num(-0.0), true},
      {"numbers differ", num(1), num(2), false},
      {"empty list vs empty bytes", list({}), bytes(""), false},
      {"list of numbers vs bytes", list({num(104), num(105)}), bytes("hi"), false},
      {"bytes equal", bytes("hi"), bytes("hi"), true},
      {"bytes differ", bytes("hi"), bytes("ho"), false},
      {"bytes length", bytes("h"), bytes("hi"), false},
      {"list order matters", list({num(1), num(2)}), list({num(2), num(1)}), false},
      {"list length", list({num(1)}), list({num(1), num(1)}), false},
      {"maps equal", map({{"a", num(1)}, {"b", null()}}), map({{"b", null()}, {"a", num(1)}}),
       true},
      {"map names differ", map({{"a", num(1)}}), map({{"b", num(1)}}), false},
      {"map extra name", map({{"a", num(1)}}), map({{"a", num(1)}, {"b", num(1)}}), false},
      {"map value differs deep", map({{"a", list({map({{"k", str("v")}})})}}),
       map({{"a", list({map({{"k", str("w")}})})}}), false},
      {"null vs missing-like empty map", map({{"k", null()}}), map({}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deepEqual(c.a, c.b), c.equal);
    // Equality has to hold both ways. A comparison that walked only the names of its first map
    // would accept {a:1} against {a:1, b:1} and refuse the swapped pair.
    EXPECT_EQ(deepEqual(c.b, c.a), c.equal);
  }
}

// Every row of the table of difference entries, as compareAndDiff writes them.
TEST(CompareAndDiff, DifferenceEntries) {
  // base is the source, printed left of the arrow, and peer is the target. A name found on one
  // side only is reported as missing on the other, even when its value is null.
  struct Case {
    const char* name;
    ValueMap base;
    ValueMap peer;
    std::string entry;  // empty: equal
  };
  // Sorting uses the default text, printing uses the entry form. The list [null, "", ["x"]] has
  // the texts <nil>, an empty text and [x]; they sort as empty, <nil>, [x] and print as "", null,
  // ["x"]. The same rule puts 10 before 9, because the character 1 comes before 9. Bytes keep
  // their order and print without commas, which tells them from a list of numbers.
  const Case cases[] = {
      {"numbers", {{"n", num(1)}}, {{"n", num(2)}}, "n: 1 -> 2"},
      {"number vs string", {{"n", num(1)}}, {{"n", str("1")}}, R"(n: 1 -> "1")"},
      {"strings quoted", {{"s", str("a")}}, {{"s", str("b")}}, R"(s: "a" -> "b")"},
      {"exponent form", {{"big", num(1000000)}}, {{"big", num(2000000)}}, "big: 1e+06 -> 2e+06"},
      {"lists sorted",
       {{"l", list({str("x"), num(2)})}},
       {{"l", list({str("y"), num(2)})}},
       R"(l: [2, "x"] -> [2, "y"])"},
      {"maps raw",
       {{"m", map({{"a", str("x")}})}},
       {{"m", map({{"a", str("y")}})}},
       "m: {a:x} -> {a:y}"},
      {"list of map",
       {{"x", list({map({{"k", str("v")}})})}},
       {{"x", list({map({{"k", str("w")}})})}},
       "x: [{k:v}] -> [{k:w}]"},
      {"bytes", {{"b", bytes("hi")}}, {{"b", bytes("ho")}}, "b: [104 105] -> [104 111]"},
      {"missing in target", {{"k", null()}}, {}, "k: null -> (missing in target)"},
      {"missing in source", {}, {{"f", boolean(true)}}, "f: (missing in source) -> true"},
      {"empty list vs null", {{"e", list({})}}, {{"e", null()}}, "e: [] -> null"},
      {"equal after sorting", {{"t", list({num(1), num(2)})}}, {{"t", list({num(2), num(1)})}}, ""},
      {"null vs missing, other way", {}, {{"k", null()}}, "k: (missing in source) -> null"},
      {"numbers by text in diff",
       {{"l", list({num(9), num(10)})}},
       {{"l", list({num(9)})}},
       "l: [10, 9] -> [9]"},
      {"line break quoted in list, raw in map",
       {{"l", list({str("a\nb")})}, {"m", map({{"k", str("a\nb")}})}},
       {{"l", list({})}, {"m", map({})}},
       "l: [\"a\\nb\"] -> []; m: {k:a\nb} -> {}"},
      {"map values in default form",
       {{"m", map({{"b", null()},
                   {"a", list({str("x y"), num(1e6)})},
                   {"c", map({{"z", bytes("A")}})}})}},
       {{"m", map({})}},
       "m: {a:[1e+06 x y], b:<nil>, c:map[z:[65]]} -> {}"},
      {"nested lists formatted",
       {{"l", list({list({num(2), num(1)}), map({})})}},
       {},
       "l: [[1, 2], {}] -> (missing in target)"},
      {"three entries in name order",
       {{"b", num(1)}, {"a", str("x")}},
       {{"c", num(1)}, {"a", str("y")}},
       R"(a: "x" -> "y"; b: 1 -> (missing in target); c: (missing in source) -> 1)"},
      // Names on one side only are reported as they are; an attribute equal after sorting is not.
      {"names on one side only",
       {{"l", list({num(2), num(1)})}, {"same", str("x")}, {"only", null()}},
       {{"l", list({num(1), num(2)})}, {"same", str("x")}, {"extra", list({})}},
       "extra: (missing in source) -> []; only: null -> (missing in target)"},
      // The forms of scalars in an entry.
      {"string quoted with escapes",
       {{"s", str("a\"b")}},
       {},
       R"(s: "a\"b" -> (missing in target))"},
      {"fraction and boolean", {{"n", num(1.5)}}, {{"n", boolean(false)}}, "n: 1.5 -> false"},
      // A list's members in their entry forms (after sorting by their default text), a map's
      // values in their default text.
      {"list members formatted",
       {{"l", list({null(), str(""), list({str("x")})})}},
       {},
       R"(l: ["", null, ["x"]] -> (missing in target))"},
      {"map values raw",
       {},
       {{"m", map({{"s", str("")}, {"n", null()}})}},
       "m: (missing in source) -> {n:<nil>, s:}"},
      // -0 and 0 are equal but sort apart ("-0" < "." < "0"): equal as they stand, never reported.
      {"equal attribute that sorts differently",
       {{"a", num(1)}, {"z", list({num(-0.0), str(".")})}},
       {{"a", num(2)}, {"z", list({num(0.0), str(".")})}},
       "a: 1 -> 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = compareAndDiff(c.base, c.peer);
    // The flag and the text have to agree: equal items give an empty text and different ones give
    // at least one entry, so a single column drives both checks.
    EXPECT_EQ(result.equal, c.entry.empty());
    EXPECT_EQ(result.diff, c.entry);
  }
}

// Lists match when they hold the same members in some order, at each level of nesting. Sets come
// under the same rule once convertToMap has made them lists, so a string set of a and b equals the
// list ["b", "a"].
TEST(CompareAndDiff, OrderInsensitiveAtEveryDepth) {
  struct Case {
    const char* name;
    Value a;
    Value b;
  };
  // In the case of lists in maps in lists, both sides come down to [{k:[1, 2]}, {k:[3, 4]}], so
  // the inner lists are put in order as well as the outer one. The number set {10, 9} and the list
  // [9, 10] both settle as 10, 9.
  const Case cases[] = {
      {"flat", list({num(1), num(2), num(3)}), list({num(3), num(1), num(2)})},
      {"nested lists", list({list({num(2), num(1)}), list({str("b"), str("a")})}),
       list({list({str("a"), str("b")}), list({num(1), num(2)})})},
      {"lists in maps in lists",
       list({map({{"k", list({num(3), num(4)})}}), map({{"k", list({num(2), num(1)})}})}),
       list({map({{"k", list({num(1), num(2)})}}), map({{"k", list({num(4), num(3)})}})})},
      {"maps in another order",
       list({map({{"id", num(1)}, {"v", str("a")}}), map({{"id", num(2)}, {"v", str("b")}})}),
       list({map({{"v", str("b")}, {"id", num(2)}}), map({{"id", num(1)}, {"v", str("a")}})})},
      {"bytes in another order", list({bytes("b"), bytes("a")}), list({bytes("a"), bytes("b")})},
      {"string set vs list", stringSet({"a", "b"}), list({str("b"), str("a")})},
      {"empty list vs empty string set", list({}), stringSet({})},
      {"number set vs list", numberSet({10, 9}), list({num(9), num(10)})},
      {"binary set vs list", binarySet({"x", "y"}), list({bytes("y"), bytes("x")})},
      {"sets in a map", map({{"s", numberSet({3, 1, 2})}}),
       map({{"s", list({num(2), num(3), num(1)})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The items also carry an attribute that is equal as it stands.
    const ValueMap a = convertToMap(ValueMap{{"v", c.a}, {"same", str("s")}});
    const ValueMap b = convertToMap(ValueMap{{"v", c.b}, {"same", str("s")}});
    const auto result = compareAndDiff(a, b);
    EXPECT_TRUE(result.equal) << result.diff;
    EXPECT_EQ(result.diff, "");
  }
}

// Ignoring order must not hide a real difference. What keeps these pairs apart after conversion
// and sorting is how often a member occurs, or its kind.
TEST(CompareAndDiff, StillDifferentAfterSorting) {
  struct Case {
    const char* name;
    Value a;
    Value b;
    std::string entry;
  };
  // [1, 1, 2] and [1, 2, 2] have the same length and the same distinct members, so a test of
  // membership alone would call them equal. The binary set prints its member as the byte list
  // [97], the string set as quoted text, so the entry shows that the kinds differ.
  const Case cases[] = {
      {"duplicates count", list({num(1), num(1), num(2)}), list({num(1), num(2), num(2)}),
       "v: [1, 1, 2] -> [1, 2, 2]"},
      {"number set vs list of strings", numberSet({1, 2}), list({str("2"), str("1")}),
       R"(v: [1, 2] -> ["1", "2"])"},
      {"binary set vs string set", binarySet({"a"}), stringSet({"a"}), R"(v: [[97]] -> ["a"])"},
      {"set vs bytes", numberSet({104, 105}), bytes("hi"), "v: [104, 105] -> [104 105]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        compareAndDiff(convertToMap(ValueMap{{"v", c.a}}), convertToMap(ValueMap{{"v", c.b}}));
    EXPECT_FALSE(result.equal);
    EXPECT_EQ(result.diff, c.entry);
  }
}

// Numbers compare by their exact decimal value, through the whole chain from the wire text.
TEST(CompareAndDiff, NumbersCompareByExactDecimalValue) {
  struct Case {
    const char* name;
    AttributeValue base;
    AttributeValue peer;
    std::string entry;  // empty: equal
  };
  // 12345678901234567891 and the number after it differ by 1 where neighbouring doubles are 2048
  // apart, so both have the same nearest double and only the decimal digits separate them.
  // Spelling does not count: 1, 1.0, 10E-1 and 0.1e1 are one value. At the small end, 1e-400
  // rounds to zero as a double and still has to differ from 0.
  const Case cases[] = {
      {"past the 17th digit", N("12345678901234567891"), N("12345678901234567892"),
       "n: 1.2345678901234567891e+19 -> 1.2345678901234567892e+19"},
      {"38 digits", N("12345678901234567890123456789012345678"),
       N("12345678901234567890123456789012345679"),
       "n: 1.2345678901234567890123456789012345678e+37 -> "
       "1.2345678901234567890123456789012345679e+37"},
      {"38 digits equal", N("1234567890123456789.0123456789012345678"),
       N("12345678901234567890123456789012345678E-19"), ""},
      {"a double's shortest text against more digits", N("12345678901234567000"),
       N("12345678901234567001"), "n: 1.2345678901234567e+19 -> 1.2345678901234567001e+19"},
      {"1 and 1.0", N("1"), N("1.0"), ""},
      {"1 and 1E0", N("1"), N("1E0"), ""},
      {"1 and 10E-1", N("1"), N("10E-1"), ""},
      {"1 and 0.1e1", N("1"), N("0.1e1"), ""},
      {"-0 and 0", N("-0"), N("0"), ""},
      {"-0.0e5 and 0", N("-0.0e5"), N("0"), ""},
      {"trailing zeros", N("1.50"), N("1.5"), ""},
      {"trailing zeros past the 17th digit", N("0.12345678901234567891000"),
       N("0.12345678901234567891"), ""},
      {"leading zeros", N("007"), N("7"), ""},
      {"0.1 is not the double nearest it", N("0.1"), N("0.1000000000000000055511151231257827"),
       "n: 0.1 -> 0.1000000000000000055511151231257827"},
      {"tiny numbers are not zero", N("1e-400"), N("0"), "n: 1e-400 -> 0"},
      {"tiny numbers of equal value", N("1e-400"), N("10.0E-401"), ""},
      {"tiny numbers differ", N("-1e-400"), N("-2e-400"), "n: -1e-400 -> -2e-400"},
      {"subnormal", N("1.4e-323"), N("1.5e-323"), "n: 1.4e-323 -> 1.5e-323"},
      {"large exponents", N("1.0e300"), N("1E+300"), ""},
      {"large exponents differ", N("1.00000000000000000001e300"), N("1e300"),
       "n: 1.00000000000000000001e+300 -> 1e+300"},
      {"number sets", NS({"12345678901234567891", "1"}), NS({"1.0", "12345678901234567891"}), ""},
      {"number sets differ", NS({"12345678901234567891", "1"}), NS({"1", "12345678901234567892"}),
       "n: [1, 1.2345678901234567891e+19] -> [1, 1.2345678901234567892e+19]"},
      {"nested lists", L({M({{"x", L({N("12345678901234567891")})}})}),
       L({M({{"x", L({N("12345678901234567892")})}})}),
       "n: [{x:[1.2345678901234567891e+19]}] -> [{x:[1.2345678901234567892e+19]}]"},
      {"nested lists equal", L({L({N("2"), N("12345678901234567891")})}),
       L({L({N("12345678901234567891"), N("2.000")})}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = decodeAttributeMap({{"n", c.base}});
    auto b = decodeAttributeMap({{"n", c.peer}});
    // Both results are dereferenced below, so a failed decode has to end the test here;
    // EXPECT_TRUE would carry on without a value.
    ASSERT_TRUE(a && b);
    const auto result = compareAndDiff(convertToMap(*a), convertToMap(*b));
    EXPECT_EQ(result.equal, c.entry.empty());
    EXPECT_EQ(result.diff, c.entry);
    // Only the flag is checked in this direction, since the entry would print the two values the
    // other way round.
    const auto reverse = compareAndDiff(convertToMap(*b), convertToMap(*a));
    EXPECT_EQ(reverse.equal, c.entry.empty());
  }
}

// Values of different kinds can share a text; they must not make equal lists unequal, whatever
// order they come in, and a real difference keeps its text form.
TEST(CompareAndDiff, ListsOfKindsSharingATextCompareAsMultisets) {
  struct Case {
    const char* name;
    Value base;
    Value peer;
    std::string entry;  // empty: equal
  };
  std::vector<Value> mixed;  // more than 16 elements: std::sort stops being stable there
  for (int i = 0; i < 5; ++i) {
    // Four pairs that share a text: 1 and "1", true and "true", null and "<nil>", and the bytes
    // "1" with the list [49], because 49 is the byte of the character 1. Five rounds of eight give
    // 40 elements, in which each text occurs ten times, split evenly between two kinds.
    for (Value v : {num(1), str("1"), boolean(true), str("true"), null(), str("<nil>"), bytes("1"),
                    list({num(49)})}) {
      mixed.push_back(std::move(v));
    }
  }
  std::vector<Value> mixedReversed(mixed.rbegin(), mixed.rend());
  // A rotation by three: elements 3 to 39, then 0 to 2. Unlike the reversal it keeps neighbours in
  // order except across the seam, so ties arrive in a different pattern.
  std::vector<Value> mixedRotated(mixed.begin() + 3, mixed.end());
  mixedRotated.insert(mixedRotated.end(), mixed.begin(), mixed.begin() + 3);
  std::vector<Value> mixedChanged = mixed;
  // Index 7 is the list [49] of the first round. Putting ["1"] there changes one member in forty
  // and leaves the length as it was.
  mixedChanged[7] = list({str("1")});

  // [1, 1] and ["1", 1] have the same default text, so comparing texts would call them equal. Kind
  // has to decide, and the quotes in the entry make the difference visible.
  const Case cases[] = {
      {"number vs string", list({num(1), str("1")}), list({str("1"), num(1)}), ""},
      {"bool vs string", list({boolean(true), str("true")}), list({str("true"), boolean(true)}),
       ""},
      {"null vs string", list({null(), str("<nil>")}), list({str("<nil>"), null()}), ""},
      {"bytes vs list", list({bytes("1"), list({num(49)})}), list({list({num(49)}), bytes("1")}),
       ""},
      {"nested", list({list({num(1)}), list({str("1")})}), list({list({str("1")}), list({num(1)})}),
       ""},
      {"maps holding them", list({map({{"k", num(1)}}), map({{"k", str("1")}})}),
       list({map({{"k", str("1")}}), map({{"k", num(1)}})}), ""},
      {"more than 16 reversed", list(mixed), list(mixedReversed), ""},
      {"more than 16 rotated", list(mixedRotated), list(mixed), ""},
      {"different multisets", list({num(1), num(1)}), list({str("1"), num(1)}),
       R"(c: [1, 1] -> [1, "1"])"},
      {"nested different", list({list({num(1)}), list({num(1)})}),
       list({list({str("1")}), list({num(1)})}), R"(c: [[1], [1]] -> [[1], ["1"]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These values hold no sets, so the items can go to compareAndDiff without convertToMap.
    const ValueMap a{{"c", c.base}};
    const ValueMap b{{"c", c.peer}};
    const auto result = compareAndDiff(a, b);
    EXPECT_EQ(result.equal, c.entry.empty());
    EXPECT_EQ(result.diff, c.entry);
    EXPECT_EQ(compareAndDiff(b, a).equal, c.entry.empty());
  }
  // One changed member among forty has to be noticed. Just the flag is checked, as the entry would
  // list forty members on each side.
  const auto changed = compareAndDiff({{"c", list(mixed)}}, {{"c", list(mixedChanged)}});
  EXPECT_FALSE(changed.equal);
}

// Ties of text are ordered by kind (null, bool, number, string, bytes, list, map), then by
// contents, so the sorted copy is the same for any input order.
TEST(SortSlicesInData, TiesOfTextOrderedByKindThenContents) {
  // Ten values with five texts, two values to each. In b the two values of each pair come in the
  // opposite order to a, so a stable sort by text alone would leave the two copies different.
  const Value a = list({str("1"), list({str("1")}), num(1), list({num(1)}), bytes("1"),
                        list({num(49)}), boolean(true), str("true"), str("<nil>"), null()});
  const Value b = list({null(), list({num(49)}), str("<nil>"), str("true"), boolean(true),
                        bytes("1"), list({num(1)}), num(1), list({str("1")}), str("1")});
  ValueMap sortedA{{"x", sortSlicesInData(a)}};
  ValueMap sortedB{{"x", sortSlicesInData(b)}};
  // deepEqual respects list order, so it holds only if both sorts arrived at the same sequence.
  EXPECT_TRUE(deepEqual(sortedA, sortedB));
  // The entry makes the order readable. Texts sort as 1, <nil>, [1], [49], true; within a tie the
  // number 1 precedes "1" and null precedes "<nil>". [1] and ["1"] are both lists, so their
  // contents decide, number before string. Of the two [49], the bytes come first, though both
  // print alike.
  const auto diff = compareAndDiff({{"x", a}}, {{"x", list({})}});
  EXPECT_EQ(diff.diff, R"(x: [1, "1", null, "<nil>", [1], ["1"], [49], [49], true, "true"] -> [])");
}

// compareOrder has to break every tie of text that is not true equality. Were it zero for 1
// against "1", a sort would be free to leave them in either order.
TEST(CompareOrder, ZeroExactlyForEqualValues) {
  // Among these values -0 and 0 are the one pair of separate entries that are equal. The others
  // differ in kind or in contents, and some of them share a text, such as [1] and ["1"].
  const Value values[] = {null(),
                          boolean(false),
                          boolean(true),
                          num(1),
                          num(-0.0),
                          num(0),
                          str("1"),
                          bytes("1"),
                          list({}),
                          list({num(1)}),
                          list({str("1")}),
                          map({}),
                          map({{"a", num(1)}}),
                          map({{"a", str("1")}}),
                          map({{"b", num(1)}})};
  for (const auto& a : values) {
    for (const auto& b : values) {
      SCOPED_TRACE(defaultText(a) + " vs " + defaultText(b));
      const int ab = compareOrder(a, b);
      EXPECT_EQ(ab == 0, deepEqual(a, b));
      // Swapping the arguments has to swap the sign, or a sort could not rely on the order. The
      // size of the result is left open, and an equal pair gives false on both sides.
      EXPECT_EQ(ab<0, compareOrder(b, a)> 0);
    }
  }
}

// Sorting yields a new value, and the argument has to print the same before and after the call,
// for a single value and for a whole item.
TEST(SortSlicesInData, OrdersByTextAndLeavesInputAlone) {
  const Value in = list({num(9), num(10), num(-1), num(0), num(1e6), num(2), str("b"), str("B"),
                         list({num(2), num(1)})});
  const std::string before = defaultText(in);
  const Value sorted = sortSlicesInData(in);
  // Numbers are placed by text, not by size: 10, 1e+06, 2, 9. Characters compare by code, where
  // the opening bracket lies between B and b, so the list [1 2] lands between the two letters. It
  // began as [2, 1], so nested lists are sorted too.
  EXPECT_EQ(defaultText(sorted), "[-1 0 10 1e+06 2 9 B [1 2] b]");
  EXPECT_EQ(defaultText(in), before);

  // Bytes are content, not a list: "ba" stays 98 97, although 97 would sort first.
  const ValueMap item{{"l", list({str("z"), str("a")})}, {"b", bytes("ba")}};
  EXPECT_EQ(defaultText(sortSlicesInData(item)), "map[b:[98 97] l:[a z]]");
  EXPECT_EQ(defaultText(item), "map[b:[98 97] l:[z a]]");
}

// Conversion changes the kind of a set at any depth but not the order of its members; putting them
// in order is left to the comparison.
TEST(Normalize, SetsBecomeListsAndInputIsUnchanged) {
  const ValueMap item{{"ss", stringSet({"b", "a"})},
                      {"ns", numberSet({2, 1})},
                      {"bs", binarySet({"hi"})},
                      {"b", bytes("hi")},
                      {"deep", list({map({{"s", stringSet({})}})})}};
  const ValueMap out = convertToMap(item);
  // b stays before a and 2 before 1, so deepEqual would fail if conversion sorted. The empty set
  // inside a map inside a list becomes an empty list, not null.
  const ValueMap want{{"ss", list({str("b"), str("a")})},
                      {"ns", list({num(2), num(1)})},
                      {"bs", list({bytes("hi")})},
                      {"b", bytes("hi")},
                      {"deep", list({map({{"s", list({})}})})}};
  EXPECT_TRUE(deepEqual(out, want)) << defaultText(out);
  // A single binary value stays bytes, whereas a set of them becomes a list of bytes.
  EXPECT_EQ(out.at("b").kind(), Value::Kind::Bytes);
  EXPECT_EQ(out.at("bs").kind(), Value::Kind::List);
  EXPECT_EQ(item.at("ss").kind(), Value::Kind::StringSet);
  EXPECT_EQ(item.at("deep").kind(), Value::Kind::List);
  // The kind of "deep" is List before and after conversion, so the nested set has to be reached by
  // hand to show that the input kept it. std::get throws if an alternative does not match, which
  // fails the test as well.
  EXPECT_EQ(std::get<ValueMap>(std::get<ValueList>(item.at("deep").v)[0].v).at("s").kind(),
            Value::Kind::StringSet);
}

}  // namespace
