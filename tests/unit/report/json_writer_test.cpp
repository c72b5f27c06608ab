/*
 * Pins down the exact JSON text that appendJsonNumber and appendJsonValue produce. Number cases go
 * from plain doubles to parsed decimals, whose output is parsed again to show that the value
 * survived. Value cases then build on those rules, nesting numbers, bytes, sets, lists and maps in
 * one another. Both functions append to the caller's string and report failure through their
 * result, so each case starts with a fresh string and checks the result before the text.
 */
#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/base64.h"
#include "value/number.h"

namespace {

using namespace quorlet;

struct NumberCase {
  double value;
  const char* json;
};

// Plain notation covers magnitudes from 0.000001 up to but not including 1e21; outside that range
// the exponent carries its sign and no padding, as in 1e+21 and 1e-7. Negative zero keeps its
// sign. The literal 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so it is already
// ...992 before the writer sees it.
TEST(JsonNumber, ShortestDigitsPlainBetweenOneMillionthAnd1e21) {
  const NumberCase cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3, "3"},
      {-2.5, "-2.5"},
      {0.25, "0.25"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {-0.0000001, "-1e-7"},
      {1e-10, "1e-10"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012345680000.0, "123456789012345680000"},
      {9007199254740993.0, "9007199254740992"},
      {0.00001234, "0.00001234"},
      {-1234.5678, "-1234.5678"},
      {999999999999999900000.0, "999999999999999900000"},
      {9.99e-7, "9.99e-7"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(appendJsonNumber(out, c.value)) << c.json;
    EXPECT_EQ(out, c.json);
  }
}

// A decoded number keeps the form above when its double's shortest text is its exact value;
// any other is written with its own digits, a valid JSON number under the same rule.
TEST(JsonNumber, ExactDigitsWhereTheDoubleFallsShort) {
  struct Case {
    const char* in;
    const char* json;
  };
  // A 20-digit integer such as 12345678901234567891 has more digits than a double can keep, so its
  // own digits are written. 1e-400 would become zero as a double and is kept the same way. The
  // notation still follows the size: the 38-digit integer is above 1e21 and is written with e+37.
  const Case cases[] = {
      {"0.1", "0.1"},
      {"1.5", "1.5"},
      {"1e21", "1e+21"},
      {"1E20", "100000000000000000000"},
      {"-0.0", "-0"},
      {"0.0000001", "1e-7"},
      {"12345678901234567000", "12345678901234567000"},
      {"12345678901234567891", "12345678901234567891"},
      {"-12345678901234567892", "-12345678901234567892"},
      {"12345678901234567890123456789012345678", "1.2345678901234567890123456789012345678e+37"},
      {"123456789012345678901", "123456789012345678901"},
      {"1234567890123456789012", "1.234567890123456789012e+21"},
      {"1.00000000000000000001", "1.00000000000000000001"},
      {"0.00000100000000000000000001", "0.00000100000000000000000001"},
      {"0.000000100000000000000000001", "1.00000000000000000001e-7"},
      {"9007199254740993", "9007199254740993"},
      {"1e-400", "1e-400"},
      {"-1e-400", "-1e-400"},
      {"1.4e-323", "1.4e-323"},
      {"1.00000000000000000001e300", "1.00000000000000000001e+300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto number = parseNumber(c.in);
    ASSERT_TRUE(number.has_value());
    std::string out;
    ASSERT_TRUE(appendJsonNumber(out, *number));
    EXPECT_EQ(out, c.json);
    // Reading the output back must give an equal number, so a lost digit shows up even if the
    // expected text were wrong too.
    auto again = parseNumber(out);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == *number);
  }
}

TEST(JsonNumber, NonFiniteFailsAndWritesNothing) {
  const double cases[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  const char* messages[] = {"json: unsupported value: NaN", "json: unsupported value: +Inf",
                            "json: unsupported value: -Inf"};
  for (int i = 0; i < 3; ++i) {
    // The string starts with "x" so that both a partial write and a cleared string would be
    // noticed.
    std::string out = "x";
    auto st = appendJsonNumber(out, cases[i]);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, messages[i]);
    EXPECT_EQ(out, "x");
  }
}

struct StringCase {
  std::string in;
  std::string json;
};

TEST(JsonValue, BytesAreStandardBase64Texts) {
  // The inputs with an explicit length may hold NUL bytes, at which a plain literal would be cut
  // short. The bytes fb ff bf split into the six-bit groups 62, 63, 62, 63, giving "+/+/", which
  // tells the standard alphabet from the URL one.
  const StringCase cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\x00\x00", 2), "AAA="},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(appendJsonValue(out, Value{Bytes{c.in}}));
    EXPECT_EQ(out, '"' + c.json + '"');
  }
}

Value str(std::string s) {
  return Value{std::move(s)};
}
Value num(double d) {
  return Value{d};
}

TEST(JsonValue, EveryKindMapsToItsJsonForm) {
  // Names go in as z, a, B and must come out as B, a, z, which is byte order with capitals first.
  ValueMap inner;
  inner.emplace("z", num(1));
  inner.emplace("a", Value{});
  inner.emplace("B", str("<"));
  ValueMap outer;
  outer.emplace("m", Value{inner});
  outer.emplace("\xc3\xa9", Value{true});  // é sorts after every ASCII name
  outer.emplace("l",
                Value{ValueList{num(1e21), Value{false}, Value{ValueMap{}}, Value{ValueList{}}}});
  outer.emplace("b", Value{Bytes{"hi"}});
  outer.emplace("e", Value{Bytes{""}});
  outer.emplace("ss", Value{StringSet{{"x", "&"}}});
  outer.emplace("ns", Value{NumberSet{{0.5, -0.0}}});
  outer.emplace("bs", Value{BinarySet{{"a", ""}}});
  std::string out;
  ASSERT_TRUE(appendJsonValue(out, Value{outer}));
  EXPECT_EQ(out, R"({"b":"aGk=","bs":["YQ==",""],"e":"","l":[1e+21,false,{},[]],)"
                 R"("m":{"B":"\u003c","a":null,"z":1},"ns":[0.5,-0],"ss":["x","\u0026"],)"
                 "\"\xc3\xa9\":true}");
}

TEST(JsonValue, NonFiniteNumberDeepInsideFails) {
  // The bad number sits in a list, in a map within a map and in a number set, so each kind of
  // container has to pass the failure up.
  const Value cases[] = {
      Value{ValueList{num(1), num(std::nan(""))}},
      Value{ValueMap{{"a", Value{ValueMap{{"b", num(INFINITY)}}}}}},
      Value{NumberSet{{1, -INFINITY}}},
  };
  for (const auto& v : cases) {
    std::string out;
    EXPECT_FALSE(appendJsonValue(out, v));
  }
}

}  // namespace
