/*
 * Pins down, byte for byte, the text that values turn into: an unquoted default form for every
 * kind of value, and a quoted, escaped form for strings. Each table row pairs an input with its
 * exact output, and the loops trace the row so that a failure says which one broke. Numbers enter
 * either as doubles or as parsed decimal text, and both kinds go through defaultText, so one
 * exponent rule has to serve both.
 */
#include "value/text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/builders.h"
#include "value/number.h"

using namespace quorlet::build;

namespace {

using namespace quorlet;

// The default form can't be read back: strings appear raw even inside containers, and an empty
// list, empty bytes and an empty set all give "[]".
TEST(DefaultText, EveryKind) {
  struct Case {
    const char* name;
    Value in;
    std::string want;
  };
  // Map entries come out sorted by the bytes of their names, so "B" (0x42) precedes "b" (0x62),
  // which precedes "\xc3\xa9". Sets keep the order they were given: {"b", "a"} gives "[b a]". The
  // high bytes row passes its length because a plain literal would end at the NUL.
  const Case cases[] = {
      {"null", null(), "<nil>"},
      {"true", boolean(true), "true"},
      {"false", boolean(false), "false"},
      {"string raw", str("x \"y\"\n"), "x \"y\"\n"},
      {"empty string", str(""), ""},
      {"bytes", bytes("hi"), "[104 105]"},
      {"high bytes", bytes(std::string("\0\xff", 2)), "[0 255]"},
      {"empty bytes", bytes(""), "[]"},
      {"list", list({str("a"), num(1), boolean(true)}), "[a 1 true]"},
      {"empty list", list({}), "[]"},
      {"list with null", list({null(), null()}), "[<nil> <nil>]"},
      {"map sorted by name", map({{"b", str("x y")}, {"a", null()}}), "map[a:<nil> b:x y]"},
      {"map z a", map({{"z", num(1)}, {"a", num(2)}}), "map[a:2 z:1]"},
      {"names byte-wise", map({{"b", num(1)}, {"B", num(2)}, {"\xc3\xa9", num(3)}}),
       "map[B:2 b:1 \xc3\xa9:3]"},
      {"empty map", map({}), "map[]"},
      {"list of map", list({map({{"b", str("x y")}, {"a", null()}})}), "[map[a:<nil> b:x y]]"},
      {"string set", stringSet({"b", "a"}), "[b a]"},
      {"number set", numberSet({1e6, 2.5}), "[1e+06 2.5]"},
      {"binary set", binarySet({"hi", ""}), "[[104 105] []]"},
      {"empty sets", list({stringSet({}), numberSet({}), binarySet({})}), "[[] [] []]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultText(c.in), c.want);
    // The fmt formatter has to agree with defaultText on every row, so a change to one must reach
    // the other.
    EXPECT_EQ(fmt::format("{}", c.in), c.want);
  }
}

TEST(DefaultText, MapFormatterAndAppend) {
  ValueMap m{{"k", list({num(0.5)})}};
  EXPECT_EQ(fmt::format("item[{}]", m), "item[map[k:[0.5]]]");
  std::string out = "prefix ";
  // Appending must leave what the string already holds in place.
  appendDefaultText(out, Value{m});
  EXPECT_EQ(out, "prefix map[k:[0.5]]");
}

TEST(NumberText, ShortestDigitsAndExponentRule) {
  struct Case {
    double in;
    const char* want;
  };
  // Plain notation covers decimal exponents from -4 to 5, whatever the digit count: 999999 and
  // 123456.7 stay plain, while 1000000 becomes "1e+06" and 0.00001 becomes "1e-05". The exponent
  // has a sign and at least two digits. 0.1 + 0.2 needs all 17 digits, since "0.3" would read back
  // as a different double.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {999999, "999999"},
      {-999999, "-999999"},
      {100000, "100000"},
      {1000000, "1e+06"},
      {2000000, "2e+06"},
      {1234567, "1.234567e+06"},
      {123456.7, "123456.7"},
      {0.0001, "0.0001"},
      {0.00123, "0.00123"},
      {0.00001, "1e-05"},
      {0.000015, "1.5e-05"},
      {-2.5, "-2.5"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {1e21, "1e+21"},
      {123456789.0, "1.23456789e+08"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(defaultText(num(c.in)), c.want);
  }
}

// A number whose double's shortest text is its exact value keeps that text; any other is
// written with its own digits under the same exponent rule.
TEST(NumberText, ExactDigitsWhereTheDoubleFallsShort) {
  struct Case {
    const char* in;
    const char* want;
  };
  // 0.3000000000000000444 rounds to the double whose shortest text is 0.30000000000000004; that is
  // another value, so the number's own digits are written. Likewise 1.4e-323 and 1.5e-323 share
  // one double, yet only the second equals its shortest text.
  const Case cases[] = {
      {"0.1", "0.1"},
      {"1.5", "1.5"},
      {"1e21", "1e+21"},
      {"1000000", "1e+06"},
      {"-0", "-0"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"12345678901234567000", "1.2345678901234567e+19"},
      {"12345678901234567891", "1.2345678901234567891e+19"},
      {"-12345678901234567891", "-1.2345678901234567891e+19"},
      {"12345678901234567890123456789012345678", "1.2345678901234567890123456789012345678e+37"},
      {"999999.00000000000000001", "999999.00000000000000001"},
      {"1.00000000000000000001", "1.00000000000000000001"},
      {"0.000100000000000000000001", "0.000100000000000000000001"},
      {"0.0000100000000000000000001", "1.00000000000000000001e-05"},
      {"0.3000000000000000444", "0.3000000000000000444"},
      {"9007199254740993", "9.007199254740993e+15"},
      {"1e-400", "1e-400"},
      {"-1E-400", "-1e-400"},
      {"1.4e-323", "1.4e-323"},
      {"1.5e-323", "1.5e-323"},
      {"123e-1000000000000000000", "1.23e-999999999999998"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto number = parseNumber(c.in);
    // The number is dereferenced below, so a failed parse has to end the test here.
    ASSERT_TRUE(number.has_value()) << number.error().message;
    const std::string text = defaultText(Value{*number});
    EXPECT_EQ(text, c.want);
    // The text reads back as the same number.
    auto again = parseNumber(text);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == *number);
  }
}

TEST(QuotedText, EscapesByCharacterClass) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "hello world", R"("hello world")"},
      {"empty", "", R"("")"},
      {"quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string("\0\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"DEL", "\x7f", R"("\x7f")"},
      {"e acute as itself", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"CJK and emoji as themselves", "\xe6\x97\xa5\xf0\x9f\x98\x80",
       "\"\xe6\x97\xa5\xf0\x9f\x98\x80\""},
      {"combining mark", "e\xcc\x81", "\"e\xcc\x81\""},
      {"no-break space", "\xc2\xa0", R"("\u00a0")"},
      {"C1 control", "\xc2\x85", R"("\u0085")"},
      {"zero width space (format)", "\xe2\x80\x8b", R"("\u200b")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"ideographic space", "\xe3\x80\x80", R"("\u3000")"},
      {"unassigned BMP", "\xef\xbf\xbe", R"("\ufffe")"},
      {"private use", "\xee\x80\x80", R"("\ue000")"},
      {"replacement character as itself", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"CJK extension G", "\xf0\xb0\x80\x80", "\"\xf0\xb0\x80\x80\""},
      {"tag character", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"Unicode 15 letter", "\xf0\x9e\x80\xb0", "\"\xf0\x9e\x80\xb0\""},  // U+1E030, new in 15.0
      {"lone continuation", "a\x80z", R"("a\x80z")"},
      {"invalid lead", "\xff\xfe", R"("\xff\xfe")"},
      {"truncated at end", "a\xe6\x97", R"("a\xe6\x97")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"bad byte then valid", "\xe6\x41", R"("\xe6A")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoteString(c.in), c.want);
  }
}

}  // namespace
