#include "value/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/builders.h"
#include "value/decode.h"
#include "value/number.h"

using namespace quorlet::build;

namespace {

using namespace quorlet;

std::string everyByte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// Each number's wire text holds exactly its value: it reads back as the same number, and it is
// the text a client would send for it (plain notation within a table's range).
TEST(NumberWireText, ExactValueInPlainNotation) {
  const std::string thirtyEight = "12345678901234567890123456789012345678";
  struct Case {
    std::string read;
    std::string written;
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"0.000", "0"},
      {"7", "7"},
      {"-7", "-7"},
      {"1.50", "1.5"},
      {"0.1", "0.1"},
      {"-0.000125", "-0.000125"},
      {"1e3", "1000"},
      {"10E-1", "1"},
      {"123.456", "123.456"},
      {"1e21", "1000000000000000000000"},
      {"9007199254740993", "9007199254740993"},  // one past what a double holds exactly
      {thirtyEight, thirtyEight},
      {"-" + thirtyEight, "-" + thirtyEight},
      {"0." + thirtyEight, "0." + thirtyEight},
      {"1234567890123456789.0123456789012345678", "1234567890123456789.0123456789012345678"},
      {"9.9999999999999999999999999999999999999E+125",
       "99999999999999999999999999999999999999" + std::string(88, '0')},
      {"1E-130", "0." + std::string(129, '0') + "1"},
      {"-1.5E-130", "-0." + std::string(129, '0') + "15"},
      // Beyond anything a table holds: scientific, with every digit.
      {"1e-400", "1E-400"},
      {"-1.25e-131", "-1.25E-131"},
      {"12345678901234567891e-300", "1.2345678901234567891E-281"},
  };
  for (const auto& c : cases) {
    auto number = parseNumber(c.read);
    ASSERT_TRUE(number) << c.read;
    auto text = numberWireText(*number);
    ASSERT_TRUE(text) << c.read;
    EXPECT_EQ(*text, c.written) << c.read;
    auto again = parseNumber(*text);
    ASSERT_TRUE(again) << *text;
    EXPECT_TRUE(*again == *number) << c.read << " came back as " << *text;
  }
}

TEST(NumberWireText, NotFiniteHasNoText) {
  for (double d : {std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), std::nan("")}) {
    auto text = numberWireText(Number(d));
    ASSERT_FALSE(text) << d;
    EXPECT_EQ(text.error().message, "number is not finite");
  }
}

// An item read from a table, decoded as the check decodes it and encoded again, is the same wire
// item: every type kept (sets stay sets, binaries binaries, empty texts empty texts), every
// number's value and every byte. Attributes are listed in name order, as the encoding lists them.
TEST(EncodeAttributeMap, DecodedItemsComeBackAsTheyWereRead) {
  const std::string thirtyEight = "-1234567890123456789012345678.901234567";
  struct Case {
    const char* name;
    AttributeMap item;
  } cases[] = {
      {"scalars",
       {{"b", B(everyByte())},
        {"empty_b", B("")},
        {"empty_s", S("")},
        {"f", BOOL(false)},
        {"id", N("12345678901234567890123456789012345678")},
        {"n", N(thirtyEight)},
        {"nul", NUL(true)},
        {"s", S("héllo \"quoted\" \\ <tag> \n\t\x01")},
        {"t", BOOL(true)}}},
      {"sets in their order",
       {{"bs", BS({everyByte(), std::string("\0", 1), "\xff\xfe"})},
        {"ns", NS({"3", "-1.5", "12345678901234567890123456789012345678", "0.001"})},
        {"ss", SS({"b", "", "a"})}}},
      {"nested lists and maps",
       {{"deep", M({{"a", L({L({}), M({}), N("1"), S("x"),
                             M({{"bin", B(everyByte())}, {"set", NS({"99999999999999999999"})}})})},
                    {"b", M({{"c", M({{"d", L({NUL(true), BOOL(true), SS({"p", "q"})})}})}})}})},
        {"empty_l", L({})},
        {"empty_m", M({})},
        {"list_of_sets", L({BS({std::string("\x00\x01", 2)}), SS({"x"}), NS({"2"})})}}},
      {"names needing escapes", {{"", S("empty name")}, {"a\"b", N("1")}, {"ü", S("u")}}},
  };
  for (const auto& c : cases) {
    auto decoded = decodeAttributeMap(c.item);
    ASSERT_TRUE(decoded) << c.name;
    auto encoded = encodeAttributeMap(*decoded);
    ASSERT_TRUE(encoded) << c.name;
    EXPECT_TRUE(*encoded == c.item) << c.name;
  }
}

// The order of the names in the map, not of the item as read, decides the order written.
TEST(EncodeAttributeMap, NamesInByteOrder) {
  auto decoded = decodeAttributeMap({{"z", N("1")}, {"a", N("2")}, {"M", N("3")}});
  ASSERT_TRUE(decoded);
  auto encoded = encodeAttributeMap(*decoded);
  ASSERT_TRUE(encoded);
  EXPECT_TRUE(*encoded == (AttributeMap{{"M", N("3")}, {"a", N("2")}, {"z", N("1")}}));
}

TEST(EncodeAttributeMap, NumberThatIsNotFiniteFails) {
  ValueMap item{{"ok", str("x")}, {"nested", list({map({{"n", num(INFINITY)}})})}};
  auto encoded = encodeAttributeMap(item);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message, "number is not finite");
  ValueMap set{{"ns", Value{NumberSet{{Number(1), Number(NAN)}}}}};
  EXPECT_FALSE(encodeAttributeMap(set));
}

}  // namespace
