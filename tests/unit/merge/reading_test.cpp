// Reading the parts: lines, JSON members and time stamps.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "merge/json_reader.h"
#include "merge/line_reader.h"
#include "merge/report_instant.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;

struct Line {
  std::string text;
  bool ended;
  bool operator==(const Line&) const = default;
};

// Collects lines until next() reports an error or yields an empty result. The expectation before
// the return tells the two apart, since the end of the file passes it and an error fails it.
std::vector<Line> readLines(const std::string& path) {
  auto reader = LineReader::open(path);
  EXPECT_TRUE(reader);
  std::vector<Line> lines;
  for (;;) {
    auto line = reader->next();
    EXPECT_TRUE(line);
    if (!line || !*line) return lines;
    lines.push_back({std::string(**line), reader->lineEnded()});
    // Line numbers count from 1: once the first line is stored, both sides are 1.
    EXPECT_EQ(reader->lineNumber(), lines.size());
  }
}

TEST(LineReaderTest, LinesAcrossReadsAndACutLastLine) {
  test::TempDir dir;
  // Longer than one read, so that lines span the reader's pieces.
  const std::string longLine(200 * 1024 + 7, 'x');
  // A newline ends a line and does not begin another, so "a\n\nb\n" gives three lines, the middle
  // one empty, and no fourth.
  const std::vector<std::pair<std::string, std::vector<Line>>> cases = {
      {"", {}},
      {"\n", {{"", true}}},
      {"a\n\nb\n", {{"a", true}, {"", true}, {"b", true}}},
      {"a\nb", {{"a", true}, {"b", false}}},
      {longLine + "\n" + longLine, {{longLine, true}, {longLine, false}}},
  };
  for (const auto& [text, expected] : cases) {
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before readLines opens it.
    std::ofstream(dir / "f", std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(readLines(dir / "f"), expected) << text.substr(0, 20);
  }
  EXPECT_EQ(LineReader::open(dir / "absent").error().message,
            "open " + (dir / "absent") + ": no such file or directory");
}

TEST(JsonReaderTest, MembersKeepTheirTextsByteForByte) {
  JsonReader json;
  const std::string text =
      R"({"a":"x\u003cy","n":100000000000000000000,"o":{"k":[1,2.5e-7,null]},"e":{},"t":true})";
  auto members = json.members(text);
  ASSERT_TRUE(members) << members.error().message;
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& m : *members) got.emplace_back(m.name, std::string(m.raw));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a", R"("x\u003cy")"},
                     {"n", "100000000000000000000"},
                     {"o", R"({"k":[1,2.5e-7,null]})"},
                     {"e", "{}"},
                     {"t", "true"},
                 }));
  EXPECT_EQ(*json.text(R"("x\u003cy")"), "x<y");
  EXPECT_EQ(*json.integer("-42"), -42);
  EXPECT_TRUE(*json.boolean("true"));
  EXPECT_FALSE(json.integer("1.5"));
  EXPECT_FALSE(json.text("1"));
}

TEST(JsonReaderTest, AnythingMalformedAnywhereIsRefused) {
  JsonReader json;
  // The first text is wrong two levels down, so members() has to validate nested values even
  // though it hands them back raw.
  for (const char* text : {R"({"a":{"b":[1,tru]}})", R"({"a":01})", R"({"a":"\q"})", R"({"a":1,})",
                           R"({"a":1} {})", R"({"a":1)", "[1]", "\"x\"", "", "{\"a\":\"\xff\"}"}) {
    EXPECT_FALSE(json.members(text)) << text;
  }
}

TEST(ReportTimeTest, InstantsAcrossZones) {
  auto at = [](const char* text) { return parseReportTime(text); };
  EXPECT_EQ(at("1970-01-01T00:00:00Z"), (ReportInstant{0, 0}));
  EXPECT_EQ(at("2024-05-06T07:08:09.25+02:00"), (ReportInstant{1714972089, 250000000}));
  EXPECT_EQ(at("2024-05-06T05:08:09.25Z"), at("2024-05-06T07:08:09.25+02:00"));
  // The offset is subtracted from local time: midnight at -05:30 is 05:30 UTC. The ninth fraction
  // digit is one nanosecond.
  EXPECT_EQ(at("2024-05-06T00:00:00.000000001-05:30"), (ReportInstant{1714973400, 1}));
  // Order follows the instant: 05:08:09.5 UTC comes first although its local hour, 07, is the
  // later one.
  EXPECT_LT(*at("2024-05-06T07:08:09.5+02:00"), *at("2024-05-06T06:08:09.6+01:00"));
  for (const char* bad : {"", "2024-05-06", "2024-05-06T07:08:09", "2024-05-06T07:08:09.Z",
                          "2024-05-06T07:08:09.1234567890Z", "2024-13-06T07:08:09Z",
                          "2024-05-06T07:08:09+0200", "2024-05-06T07:08:09Zx"}) {
    EXPECT_EQ(at(bad), std::nullopt) << bad;
  }
}

}  // namespace
