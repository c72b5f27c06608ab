#include "common/json_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quorlet;

struct StringCase {
  std::string in;
  std::string json;
};

// The rule of request bodies: only what JSON requires is escaped; everything else, bytes that
// are not UTF-8 included, goes to the service as it came from it.
TEST(JsonStringMinimal, EscapesOnlyWhatJsonRequires) {
  const StringCase cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"<a>&", R"("<a>&")"},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
      {"\xff\xc3", "\"\xff\xc3\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonStringMinimal(out, c.in);
    EXPECT_EQ(out, c.json) << c.in;
  }
}

TEST(JsonStringHtmlSafe, EscapesFollowTheReportRules) {
  const StringCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},                  // DEL unchanged
      {"é中😀", "\"é中😀\""},                  // non-ASCII unchanged
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},  // U+202A is not escaped
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                              // cut-off two-byte sequence
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},                    // one replacement per byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80<", R"("\ufffd\u003c")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonStringHtmlSafe(out, c.in);
    EXPECT_EQ(out, c.json) << c.in;
  }
}

TEST(JsonStringHtmlSafe, EscapeFoundAtEveryPositionOfALongText) {
  const StringCase specials[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {"\x1f", R"(\u001f)"},
      {"\n", R"(\n)"},
      {"\x7f", "\x7f"},
      {"~", "~"},
      {" ", " "},
      {"\xff", R"(\ufffd)"},
      {"\xe2\x80\xa8", R"(\u2028)"},
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& special : specials) {
    for (size_t pos = 0; pos < 20; ++pos) {
      std::string in = std::string(pos, 'a') + special.in + std::string(19 - pos, 'b');
      std::string out;
      appendJsonStringHtmlSafe(out, in);
      std::string expected(1, '"');
      expected.append(pos, 'a').append(special.json).append(19 - pos, 'b').push_back('"');
      EXPECT_EQ(out, expected) << special.json << " at " << pos;
    }
  }
}

}  // namespace
