#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_string.h"
#include "report/json_writer.h"
#include "value/number.h"
#include "value/text.h"

// The system quotes text by four rules with one routine and writes numbers in two notations with
// one formatter. The rules differ on purpose: request bodies keep every byte, the report is valid
// UTF-8 safe to embed in HTML, the values' text form (messages, diff texts) names every
// character it cannot show, and the wire values' debug text shows the bytes as they came. These
// tables hold each rule's output side by side, so that the one routine cannot drift from what each
// caller wrote before.

namespace {

using namespace quorlet;

struct QuoteCase {
  std::string in;
  std::string jsonMinimal;   // request bodies
  std::string jsonHtmlSafe;  // the report
  std::string quotedText;    // the values' quoted text form
  std::string quotedBytes;   // wire values in debug texts
};

TEST(TextForms, EachQuotingRuleOnTheSameTexts) {
  std::vector<QuoteCase> cases = {
      {std::string("\x00\x01\x07\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f", 11),
       "\"\\u0000\\u0001\\u0007\\b\\t\\n\\u000b\\f\\r\\u001b\\u001f\"",
       "\"\\u0000\\u0001\\u0007\\b\\t\\n\\u000b\\f\\r\\u001b\\u001f\"",
       "\"\\x00\\x01\\a\\b\\t\\n\\v\\f\\r\\x1b\\x1f\"",
       "\"\\x00\\x01\\x07\\x08\\x09\\x0a\\x0b\\x0c\\x0d\\x1b\\x1f\""},
      {"", "\"\"", "\"\"", "\"\"", "\"\""},
      {"plain", "\"plain\"", "\"plain\"", "\"plain\"", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"\x7f", "\"\x7f\"", "\"\x7f\"", "\"\\x7f\"", "\"\\x7f\""},
      {"<a>&", "\"<a>&\"", "\"\\u003ca\\u003e\\u0026\"", "\"<a>&\"", "\"<a>&\""},
      {"\xc3\xa9", "\"\xc3\xa9\"", "\"\xc3\xa9\"", "\"\xc3\xa9\"", "\"\xc3\xa9\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\"", "\"\\u2028\\u2029\"",
       "\"\\u2028\\u2029\"", "\"\xe2\x80\xa8\xe2\x80\xa9\""},
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\"", "\"\xe2\x80\xaa\"", "\"\\u202a\"", "\"\xe2\x80\xaa\""},
      {"\xff", "\"\xff\"", "\"\\ufffd\"", "\"\\xff\"", "\"\xff\""},
      {"\xc3", "\"\xc3\"", "\"\\ufffd\"", "\"\\xc3\"", "\"\xc3\""},
      {"x\xc3", "\"x\xc3\"", "\"x\\ufffd\"", "\"x\\xc3\"", "\"x\xc3\""},
      {"\xed\xa0\x80", "\"\xed\xa0\x80\"", "\"\\ufffd\\ufffd\\ufffd\"", "\"\\xed\\xa0\\x80\"",
       "\"\xed\xa0\x80\""},
      {"\xc0\xaf", "\"\xc0\xaf\"", "\"\\ufffd\\ufffd\"", "\"\\xc0\\xaf\"", "\"\xc0\xaf\""},
      {"\xf4\x90\x80\x80", "\"\xf4\x90\x80\x80\"", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
       "\"\\xf4\\x90\\x80\\x80\"", "\"\xf4\x90\x80\x80\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\"\xf0\x9f\x98\x80\"", "\"\xf0\x9f\x98\x80\"",
       "\"\xf0\x9f\x98\x80\""},
      {"\xc2\xad", "\"\xc2\xad\"", "\"\xc2\xad\"", "\"\\u00ad\"", "\"\xc2\xad\""},
      {"\xe2\x80\x8b", "\"\xe2\x80\x8b\"", "\"\xe2\x80\x8b\"", "\"\\u200b\"", "\"\xe2\x80\x8b\""},
      {"\xf3\xa0\x80\x81", "\"\xf3\xa0\x80\x81\"", "\"\xf3\xa0\x80\x81\"", "\"\\U000e0001\"",
       "\"\xf3\xa0\x80\x81\""},
      {"\xc2\x85", "\"\xc2\x85\"", "\"\xc2\x85\"", "\"\\u0085\"", "\"\xc2\x85\""},
      {"\xc2\xa0", "\"\xc2\xa0\"", "\"\xc2\xa0\"", "\"\\u00a0\"", "\"\xc2\xa0\""},
      {" ", "\" \"", "\" \"", "\" \"", "\" \""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\"", "\"\xef\xbf\xbd\"", "\"\xef\xbf\xbd\"",
       "\"\xef\xbf\xbd\""},
      {"0123456789abcdef\"ghij<", "\"0123456789abcdef\\\"ghij<\"",
       "\"0123456789abcdef\\\"ghij\\u003c\"", "\"0123456789abcdef\\\"ghij<\"",
       "\"0123456789abcdef\\\"ghij<\""},
      {"0123456789abcdef\xc3\xa9ghijklmnop\x01", "\"0123456789abcdef\xc3\xa9ghijklmnop\\u0001\"",
       "\"0123456789abcdef\xc3\xa9ghijklmnop\\u0001\"",
       "\"0123456789abcdef\xc3\xa9ghijklmnop\\x01\"",
       "\"0123456789abcdef\xc3\xa9ghijklmnop\\x01\""},
  };
  for (const auto& c : cases) {
    std::string minimal, htmlSafe;
    appendJsonStringMinimal(minimal, c.in);
    appendJsonStringHtmlSafe(htmlSafe, c.in);
    EXPECT_EQ(minimal, c.jsonMinimal) << c.in;
    EXPECT_EQ(htmlSafe, c.jsonHtmlSafe) << c.in;
    EXPECT_EQ(quoteString(c.in), c.quotedText) << c.in;
    std::string bytes;
    appendQuotedBytes(bytes, c.in);
    EXPECT_EQ(bytes, c.quotedBytes) << c.in;
    // Appending keeps what `out` held.
    std::string appended = "x";
    appendQuoted(appended, c.in);
    EXPECT_EQ(appended, "x" + c.quotedText) << c.in;
  }
}

// Every split of a text into the word-at-a-time part and the byte-at-a-time part gives the same
// output: the special byte moves through each position of an eight-byte word.
TEST(TextForms, TheSpecialByteAtEveryPositionOfAWord) {
  for (size_t at = 0; at < 17; ++at) {
    std::string in(17, 'a');
    in[at] = '<';
    std::string htmlSafe;
    appendJsonStringHtmlSafe(htmlSafe, in);
    EXPECT_EQ(htmlSafe, "\"" + std::string(at, 'a') + "\\u003c" + std::string(16 - at, 'a') + "\"");
    in[at] = '\x7f';
    EXPECT_EQ(quoteString(in),
              "\"" + std::string(at, 'a') + "\\x7f" + std::string(16 - at, 'a') + "\"");
    std::string bytes;
    appendQuotedBytes(bytes, in);
    EXPECT_EQ(bytes, "\"" + std::string(at, 'a') + "\\x7f" + std::string(16 - at, 'a') + "\"");
    in[at] = '\n';
    std::string minimal;
    appendJsonStringMinimal(minimal, in);
    EXPECT_EQ(minimal, "\"" + std::string(at, 'a') + "\\n" + std::string(16 - at, 'a') + "\"");
  }
}

struct NumberCase {
  std::string in;
  std::string json;  // the report
  std::string text;  // the values' default text form
};

TEST(TextForms, EachNotationOnTheSameNumbers) {
  const std::vector<NumberCase> cases = {
      {"0", "0", "0"},
      {"-0", "-0", "-0"},
      {"1", "1", "1"},
      {"-1", "-1", "-1"},
      {"7", "7", "7"},
      {"999999", "999999", "999999"},
      {"1000000", "1000000", "1e+06"},
      {"-1000000", "-1000000", "-1e+06"},
      {"123456", "123456", "123456"},
      {"1234567", "1234567", "1.234567e+06"},
      {"0.0001", "0.0001", "0.0001"},
      {"0.00001", "0.00001", "1e-05"},
      {"0.000001", "0.000001", "1e-06"},
      {"0.0000001", "1e-7", "1e-07"},
      {"1e20", "100000000000000000000", "1e+20"},
      {"1e21", "1e+21", "1e+21"},
      {"123456789012345678901", "123456789012345678901", "1.23456789012345678901e+20"},
      {"1.5e300", "1.5e+300", "1.5e+300"},
      {"-2.5e-300", "-2.5e-300", "-2.5e-300"},
      {"1e-10", "1e-10", "1e-10"},
      {"1e+100", "1e+100", "1e+100"},
      {"12.5", "12.5", "12.5"},
      {"0.1", "0.1", "0.1"},
      {"1e6", "1000000", "1e+06"},
      {"1.00", "1", "1"},
      {"100", "100", "100"},
      {"5e-324", "5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {"123456789012345678901234567890", "1.2345678901234567890123456789e+29",
       "1.2345678901234567890123456789e+29"},
      {"0.000012345678901234567890123", "0.000012345678901234567890123",
       "1.2345678901234567890123e-05"},
      {"1e-4", "0.0001", "0.0001"},
      {"9.999999e5", "999999.9", "999999.9"},
      {"1e-6", "0.000001", "1e-06"},
      {"1e-7", "1e-7", "1e-07"},
      {"3.14159", "3.14159", "3.14159"},
  };
  for (const auto& c : cases) {
    auto number = parseNumber(c.in);
    ASSERT_TRUE(number) << c.in;
    std::string json;
    ASSERT_TRUE(appendJsonNumber(json, *number)) << c.in;
    EXPECT_EQ(json, c.json) << c.in;
    EXPECT_EQ(defaultText(Value{*number}), c.text) << c.in;
  }
}

}  // namespace
