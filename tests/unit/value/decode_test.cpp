/*
 * Turns hand-built attribute values into the program's own values and compares kind, content and
 * error text. Inputs and expected values come from the builders, and decodeOne with expectSame
 * carries the table of member precedence. checkDecodable is held against decodeAttributeMap
 * throughout: both must accept the same items and refuse the others with the same message. The
 * number tests call parseNumber directly, and its messages are the ones that decoding passes on
 * for a bad N or NS.
 */
#include "value/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/builders.h"
#include "value/compare.h"
#include "value/number.h"
#include "value/text.h"

using namespace quorlet::build;

namespace {

using namespace quorlet;

// Wraps the attribute in a one-entry map, since decoding works on whole items, and returns a copy
// of the result. Use it only for attributes that are expected to decode.
Value decodeOne(const AttributeValue& attribute) {
  auto decoded = decodeAttributeMap({{"x", attribute}});
  EXPECT_TRUE(decoded.has_value()) << decoded.error().message;
  return decoded->at("x");
}

// Kind and exact content: deepEqual alone would let 0 stand for -0.
void expectSame(const Value& actual, const Value& expected) {
  EXPECT_EQ(actual.kind(), expected.kind());
  EXPECT_TRUE(deepEqual(actual, expected))
      << defaultText(actual) << " vs " << defaultText(expected);
}

TEST(Decode, MemberPrecedenceAndEmptyMembers) {
  // Each emplace call adds a member beside the one the builder set, giving values with two
  // members. Here NULL is present but false, and its presence alone must make the result null.
  AttributeValue nullFalse = S("text");
  nullFalse.emplaceNull() = false;
  AttributeValue sAndN = S("s");
  sAndN.emplaceN() = "5";
  AttributeValue bAndL = L({S("x")});
  bAndL.emplaceB() = "b";
  AttributeValue boolAndBs = BS({"z"});
  boolAndBs.emplaceBool() = false;
  // The L added here is empty and must still win over the filled M. Precedence goes by which
  // members are present, not by what they hold.
  AttributeValue lAndM = M({{"k", S("v")}});
  lAndM.emplaceL() = std::vector<AttributeValue>{};
  AttributeValue nsAndSs = SS({"a"});
  nsAndSs.emplaceNS() = std::vector<std::string>{"1"};

  struct Case {
    const char* name;
    AttributeValue in;
    Value want;
  };
  // An empty member keeps its type: an empty SS becomes an empty string set, not null. Only a
  // value with no member at all turns into null. Sets are kept as sequences, so "b", "a", "b"
  // stays three entries in that order.
  const Case cases[] = {
      {"NULL true", NUL(true), null()},
      {"NULL false beside S", nullFalse, null()},
      {"no member", AttributeValue{}, null()},
      {"N before S", sAndN, num(5)},
      {"B before L", bAndL, bytes("b")},
      {"BOOL before BS", boolAndBs, boolean(false)},
      {"L before M", lAndM, list({})},
      {"NS before SS", nsAndSs, numberSet({1})},
      {"empty B", B(""), bytes("")},
      {"empty L", L({}), list({})},
      {"empty M", M({}), map({})},
      {"empty SS", SS({}), stringSet({})},
      {"empty NS", NS({}), numberSet({})},
      {"empty BS", BS({}), binarySet({})},
      {"empty S", S(""), str("")},
      {"sets keep order and duplicates", SS({"b", "a", "b"}), stringSet({"b", "a", "b"})},
      {"binary set", BS({"\x01", std::string("\0", 1)}), binarySet({"\x01", std::string("\0", 1)})},
      {"nested", M({{"l", L({N("1"), AttributeValue{}, BOOL(true), M({})})}}),
       map({{"l", list({num(1), null(), boolean(true), map({})})}})},
  };
  for (const auto& c : cases) {
    // A failure inside expectSame is reported at the helper's own line, so the trace is what names
    // the row.
    SCOPED_TRACE(c.name);
    expectSame(decodeOne(c.in), c.want);
  }
}

// An attribute with no member becomes a null entry under its name. Dropping it would leave one
// entry instead of two.
TEST(Decode, AttributeWithoutMemberStaysInTheMap) {
  auto decoded = decodeAttributeMap({{"a", AttributeValue{}}, {"b", S("x")}});
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ(decoded->at("a").kind(), Value::Kind::Null);
}

TEST(Decode, BytesAreCopiesOfTheResponse) {
  AttributeMap item{{"b", B("hi")}, {"bs", BS({"xy"})}, {"m", M({{"inner", B("in")}})}};
  auto decoded = decodeAttributeMap(item);
  // The map passed here is a temporary that is gone after this statement, so the decoded key has
  // to own its bytes.
  auto key = decodeAttributeMap({{"b", item[0].second}});
  ASSERT_TRUE(decoded && key);
  // The source is overwritten before it is cleared, because freed memory could still show the old
  // bytes. The new text has the same length, so a shared buffer would print as [88 88] instead of
  // [104 105].
  item[0].second.b()->assign("XX");
  (*item[1].second.bs())[0] = "ZZ";
  (*item[2].second.m())[0].second.b()->assign("ZZ");
  item.clear();
  // Binary values print as decimal bytes: "hi" is 104 105, "xy" is 120 121 and "in" is 105 110.
  EXPECT_EQ(defaultText(*decoded), "map[b:[104 105] bs:[[120 121]] m:map[inner:[105 110]]]");
  EXPECT_EQ(defaultText(*key), "map[b:[104 105]]");
}

TEST(Decode, NumberErrorFailsTheWholeItem) {
  struct Case {
    const char* name;
    AttributeMap item;
    std::string want;
  };
  // One bad number fails the item even when its other attributes or set members are good, at
  // whatever depth it sits. "1e400" is well formed but too large, so it gets the range message.
  // The last row shows the text being escaped inside the error.
  const Case cases[] = {
      {"top-level N",
       {{"a", S("ok")}, {"n", N("abc")}},
       R"(ParseFloat: parsing "abc": invalid syntax)"},
      {"NS member",
       {{"ns", NS({"1", "1e400"})}},
       R"(ParseFloat: parsing "1e400": value out of range)"},
      {"deep in a list",
       {{"l", L({M({{"n", N("1..2")}})})}},
       R"(ParseFloat: parsing "1..2": invalid syntax)"},
      {"text quoted", {{"n", N("1\n\"")}}, R"(ParseFloat: parsing "1\n\"": invalid syntax)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decodeAttributeMap(c.item);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message, c.want);
    // The check made before an item is queued refuses it with the same error.
    auto checked = checkDecodable(c.item);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, c.want);
  }
}

// The check takes the plainest numbers without converting them: on either side of that shortcut's
// edges (signs, points, digit counts, lengths, exponents) it agrees with decoding, error text and
// all.
TEST(Decode, CheckAgreesWithDecodingAroundItsShortcutForPlainNumbers) {
  // Twenty nines is already more than an unsigned 64-bit integer can hold, whose largest value is
  // about 1.8e19.
  const std::string twentyDigits(20, '9');
  const std::string longFraction = "0." + std::string(37, '0') + "1";  // 40 characters
  const std::string tooLong = "0." + std::string(38, '0') + "1";
  // The long texts lie on both sides of the range limit. 400 nines overflow a double, but with
  // e-300 the value is near 1e100 and is accepted. Twenty-one nines with e300 come to about 1e321
  // and are refused.
  const std::string texts[] = {
      "0", "-0", "7", "-12.5", "007", "1.", ".5", "-", "-.5", "+1", "1.2.3", "1e5", "1E400",
      "-1e-400", "1 ", " 1", "", "0x10", "1_0", "--1", twentyDigits, twentyDigits + "9",
      twentyDigits + ".5", "9" + twentyDigits + "e300", longFraction, tooLong,
      std::string(400, '9'), std::string(400, '9') + "e-300", "1." + std::string(60, '5'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The text stands both alone and as the second member of a set, so an accepted text has to
    // pass on both paths.
    const AttributeMap item{{"n", N(text)}, {"ns", NS({"1", text})}};
    auto decoded = decodeAttributeMap(item);
    auto checked = checkDecodable(item);
    // The table doesn't say which texts are valid. It only demands that both functions reach the
    // same verdict, and the messages are compared only when there is an error to read.
    ASSERT_EQ(checked.has_value(), decoded.has_value());
    if (!decoded) {
      EXPECT_EQ(checked.error().message, decoded.error().message);
    }
  }
}

// What decoding does not read cannot fail it: a member behind NULL or behind a member that wins
// over N, and the check agrees.
TEST(Decode, CheckAgreesWithDecodingOnMembersItDoesNotRead) {
  // "abc" would fail on its own, but NULL is looked at first and the number is never parsed.
  AttributeValue nullAndBadNumber = N("abc");
  nullAndBadNumber.emplaceNull() = true;
  AttributeValue stringAndBadSet = S("x");
  stringAndBadSet.emplaceNS() = std::vector<std::string>{"nope"};
  // BOOL set to false still hides the bad number, since being present is enough.
  AttributeValue boolAndBadNumber = N("abc");
  boolAndBadNumber.emplaceBool() = false;
  for (const AttributeValue& value : {nullAndBadNumber, boolAndBadNumber}) {
    const AttributeMap item{{"v", value}};
    EXPECT_TRUE(decodeAttributeMap(item).has_value());
    EXPECT_TRUE(checkDecodable(item).has_value());
  }
  // NS comes before S in decoding's order, so its bad member fails both.
  const AttributeMap item{{"v", stringAndBadSet}};
  EXPECT_FALSE(decodeAttributeMap(item).has_value());
  EXPECT_FALSE(checkDecodable(item).has_value());
}

TEST(Number, ReadsDecimalTextsCorrectlyRounded) {
  const double denormMin = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* text;
    double want;
    // Needed because the wanted value is written as plain 0 in the rows for "-0" and "-1e-400",
    // which says nothing about the sign.
    bool negativeZero = false;
  };
  // Too small a value is not an error: 1e-400 reads as 0, and the negative one keeps its sign.
  // 3e-324 is more than half of the smallest double, about 4.9e-324, so it rounds up to that and
  // not down to 0. The two twenty-digit integers differ by 1 but share a double, because doubles
  // of that size lie 2048 apart.
  const Case cases[] = {
      {"1", 1},
      {"1.0", 1},
      {"1E0", 1},
      {"10E-1", 1},
      {"+1", 1},
      {"-2.5", -2.5},
      {".5", 0.5},
      {"5.", 5},
      {"0.1", 0.1},
      {"12345678901234567890", 12345678901234567890.0},
      {"12345678901234567891", 12345678901234567890.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e-400", 0},
      {"-1e-400", 0, true},
      {"1e-99999999999999999999999", 0},
      {"-0", 0, true},
      {"0e999999999", 0},
      {"3e-324", denormMin},
      {"1e-310", 1e-310},
      // Halfway between 1 and the next double: ties go to even.
      {"1.00000000000000011102230246251565404236316680908203125", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseNumber(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->nearest(), c.want);
    // The comparison above treats 0 and -0 as equal, so the sign bit is checked separately. It
    // must be set for -2.5 and for the rows marked as negative zero.
    EXPECT_EQ(std::signbit(got->nearest()), c.negativeZero || c.want < 0);
  }
}

TEST(Number, RejectsNonNumbersAndOverflow) {
  struct Case {
    // A std::string, because one row contains a zero byte that a plain C string would cut off.
    std::string text;
    std::string want;
  };
  // Hex, inf and NaN are refused although the C library's strtod accepts them, and so are spaces
  // around a number. The largest double is about 1.7976931348623157e308, and the row ending in 159
  // is far enough above it to round to infinity. An exponent too long for a machine integer must
  // still give the range error, not a syntax error.
  const Case cases[] = {
      {"abc", R"(ParseFloat: parsing "abc": invalid syntax)"},
      {"", R"(ParseFloat: parsing "": invalid syntax)"},
      {"+", R"(ParseFloat: parsing "+": invalid syntax)"},
      {"1e", R"(ParseFloat: parsing "1e": invalid syntax)"},
      {"1e+", R"(ParseFloat: parsing "1e+": invalid syntax)"},
      {".", R"(ParseFloat: parsing ".": invalid syntax)"},
      {" 1", R"(ParseFloat: parsing " 1": invalid syntax)"},
      {"1 ", R"(ParseFloat: parsing "1 ": invalid syntax)"},
      {"+-1", R"(ParseFloat: parsing "+-1": invalid syntax)"},
      {"0x10", R"(ParseFloat: parsing "0x10": invalid syntax)"},
      {"inf", R"(ParseFloat: parsing "inf": invalid syntax)"},
      {"NaN", R"(ParseFloat: parsing "NaN": invalid syntax)"},
      {"1,5", R"(ParseFloat: parsing "1,5": invalid syntax)"},
      {std::string("1\0", 2), R"(ParseFloat: parsing "1\x00": invalid syntax)"},
      {"1e400", R"(ParseFloat: parsing "1e400": value out of range)"},
      {"-1e400", R"(ParseFloat: parsing "-1e400": value out of range)"},
      {"1.7976931348623159e308",
       R"(ParseFloat: parsing "1.7976931348623159e308": value out of range)"},
      {"0.001e99999999999999999999",
       R"(ParseFloat: parsing "0.001e99999999999999999999": value out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseNumber(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.want);
  }
}

TEST(Number, DecodedNumbersOfEqualValueCompareEqual) {
  // The first four texts all mean 1, for example 10E-1 is 10 times 0.1. Equality has to follow the
  // value and not the spelling.
  auto decoded = decodeAttributeMap({{"a", N("1")},
                                     {"b", N("1.0")},
                                     {"c", N("1E0")},
                                     {"d", N("10E-1")},
                                     {"e", N("-0")},
                                     {"f", N("0")}});
  ASSERT_TRUE(decoded.has_value());
  for (const char* name : {"b", "c", "d"}) {
    EXPECT_TRUE(deepEqual(decoded->at("a"), decoded->at(name))) << name;
  }
  EXPECT_EQ(defaultText(decoded->at("a")), "1");
  // Negative zero keeps its sign when parsed, as the table of rounded numbers shows, yet compares
  // equal to 0 here.
  EXPECT_TRUE(deepEqual(decoded->at("e"), decoded->at("f")));
}

}  // namespace
