/*
 * Pins down command-line parsing, the unquoting of flag values, the help text and the two banners
 * as exact strings and states. Each argument list in the parser table goes through parseArgs, and
 * every field of the expected result is compared, including the options left behind by a parse
 * that fails or stops at help. Quoted values of -c follow the escapes that the Unquote test checks
 * directly; text malformed there, such as a missing closing quote, appears in the parser table as
 * an "invalid syntax" message. Help and banner texts are written out literally, so a changed flag,
 * default or description has to be changed here too.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/banner.h"
#include "cli/help.h"
#include "cli/unquote.h"

namespace {

using namespace quorlet;

// One command line and the complete state expected after it. config and version hold what was set
// before parsing stopped, so they matter for Help and Error rows as well.
struct ArgsCase {
  std::vector<std::string> args;
  ParseOutcome outcome;
  std::string message;
  std::string config;
  bool version;
  std::vector<std::string> positional;
};

// The rows fix which reading wins when an argument is ambiguous. After a separate -c the next
// argument is its value even if it looks like a flag, so "-c -v" gives config "-v"; a bare "--" is
// refused there, while the attached "-c=--" is accepted. In a cluster, -c takes the rest as its
// value: "-vca.toml" sets version and config "a.toml", but "-cv" gives config "v". A value is
// unquoted when it begins with a double quote, so a"b stays as written.
TEST(ParseArgs, Table) {
  const std::string dflt = "config.toml";
  const ArgsCase cases[] = {
      {{}, ParseOutcome::Ok, "", dflt, false, {}},
      {{"-c", "a.toml"}, ParseOutcome::Ok, "", "a.toml", false, {}},
      {{"-ca.toml"}, ParseOutcome::Ok, "", "a.toml", false, {}},
      {{"-c=a.toml"}, ParseOutcome::Ok, "", "a.toml", false, {}},
      {{"--config", "a.toml"}, ParseOutcome::Ok, "", "a.toml", false, {}},
      {{"--config=a.toml"}, ParseOutcome::Ok, "", "a.toml", false, {}},
      {{"--config="}, ParseOutcome::Ok, "", "", false, {}},
      {{"-c", ""}, ParseOutcome::Ok, "", "", false, {}},
      {{"-c", "a", "-c", "b"}, ParseOutcome::Ok, "", "b", false, {}},
      {{"-c", "-v"}, ParseOutcome::Ok, "", "-v", false, {}},
      {{"-c", "--x=y"}, ParseOutcome::Ok, "", "--x=y", false, {}},
      {{"-c=--"}, ParseOutcome::Ok, "", "--", false, {}},
      {{"-v"}, ParseOutcome::Ok, "", dflt, true, {}},
      {{"--version"}, ParseOutcome::Ok, "", dflt, true, {}},
      {{"-vca.toml"}, ParseOutcome::Ok, "", "a.toml", true, {}},
      {{"-vc", "a.toml"}, ParseOutcome::Ok, "", "a.toml", true, {}},
      {{"-cv"}, ParseOutcome::Ok, "", "v", false, {}},
      {{"-c", "\"a\\tb.toml\""}, ParseOutcome::Ok, "", "a\tb.toml", false, {}},
      {{"-c", "\"\""}, ParseOutcome::Ok, "", "", false, {}},
      {{"-c", "a\"b"}, ParseOutcome::Ok, "", "a\"b", false, {}},
      {{"--"}, ParseOutcome::Ok, "", dflt, false, {}},
      {{"--", "-v", "x"}, ParseOutcome::Ok, "", dflt, false, {"-v", "x"}},
      {{"a", "-v", "b"}, ParseOutcome::Ok, "", dflt, true, {"a", "b"}},
      {{"-", ""}, ParseOutcome::Ok, "", dflt, false, {"-", ""}},
      {{"-h"}, ParseOutcome::Help, "", dflt, false, {}},
      {{"-v", "--help", "--bogus"}, ParseOutcome::Help, "", dflt, true, {}},
      {{"-hv"}, ParseOutcome::Help, "", dflt, false, {}},
      {{"--bogus"}, ParseOutcome::Error, "unknown flag `bogus'", dflt, false, {}},
      {{"--bogus=1"}, ParseOutcome::Error, "unknown flag `bogus'", dflt, false, {}},
      {{"--Config=a"}, ParseOutcome::Error, "unknown flag `Config'", dflt, false, {}},
      {{"-x"}, ParseOutcome::Error, "unknown flag `x'", dflt, false, {}},
      {{"-vx", "-c", "a"}, ParseOutcome::Error, "unknown flag `x'", dflt, true, {}},
      {{"-v\xc3\xa9"}, ParseOutcome::Error, "unknown flag `\xc3\xa9'", dflt, true, {}},
      {{"-c", "a", "--bogus", "-c", "b"},
       ParseOutcome::Error,
       "unknown flag `bogus'",
       "a",
       false,
       {}},
      {{"-c"}, ParseOutcome::Error, "expected argument for flag `-c, --config'", dflt, false, {}},
      {{"--config"},
       ParseOutcome::Error,
       "expected argument for flag `-c, --config'",
       dflt,
       false,
       {}},
      {{"-vc"}, ParseOutcome::Error, "expected argument for flag `-c, --config'", dflt, true, {}},
      {{"-c", "--"},
       ParseOutcome::Error,
       "expected argument for flag `-c, --config', but got double dash `--'",
       dflt,
       false,
       {}},
      {{"--config", "--"},
       ParseOutcome::Error,
       "expected argument for flag `-c, --config', but got double dash `--'",
       dflt,
       false,
       {}},
      {{"--version=1"},
       ParseOutcome::Error,
       "bool flag `-v, --version' cannot have an argument",
       dflt,
       false,
       {}},
      {{"-v=1"},
       ParseOutcome::Error,
       "bool flag `-v, --version' cannot have an argument",
       dflt,
       false,
       {}},
      {{"--help="},
       ParseOutcome::Error,
       "bool flag `-h, --help' cannot have an argument",
       dflt,
       false,
       {}},
      {{"-c", "\"a.toml"},
       ParseOutcome::Error,
       "invalid argument for flag `-c, --config' (expected string): invalid syntax",
       dflt,
       false,
       {}},
      {{"--config=\"a\\qb\""},
       ParseOutcome::Error,
       "invalid argument for flag `-c, --config' (expected string): invalid syntax",
       dflt,
       false,
       {}},
  };
  for (const auto& c : cases) {
    // Brackets around each argument keep empty ones and those with blanks apart in a failure
    // message: {"-", ""} is shown as [-][].
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    ParseResult r = parseArgs(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << label;
    EXPECT_EQ(r.message, c.message) << label;
    // Flags take effect from left to right and stop at the first error or help flag. For "-c a
    // --bogus -c b" config is "a", not "b", and "-hv" leaves version false because -h ends the
    // parse first.
    EXPECT_EQ(r.opts.config, c.config) << label;
    EXPECT_EQ(r.opts.version, c.version) << label;
    EXPECT_EQ(r.positional, c.positional) << label;
  }
}

TEST(Unquote, WellFormedAndMalformed) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\a\b\f\n\r\t\v\\\"")", "\a\b\f\n\r\t\v\\\""},
      {R"("\x41\x7a")", "Az"},
      {R"("\101\060")", "A0"},
      {R"("\377")", "\xff"},
      {R"("\u00e9\U0001F600")", "\xc3\xa9\xf0\x9f\x98\x80"},
      {R"("caf\u00E9.toml")", "caf\xc3\xa9.toml"},
      {"\"a", std::nullopt},
      {"\"", std::nullopt},
      {R"("a"b")", std::nullopt},
      {R"("a\")", std::nullopt},
      {R"("\q")", std::nullopt},
      {R"("\'")", std::nullopt},
      {R"("\x4")", std::nullopt},
      {R"("\xg0")", std::nullopt},
      {R"("\400")", std::nullopt},
      {R"("\12")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {R"("\ud800")", std::nullopt},
      {R"("\U00110000")", std::nullopt},
      {"\"a\nb\"", std::nullopt},
  };
  // Comparing optionals keeps two results apart: a pair of quotes with nothing between them yields
  // an empty string, and malformed input yields no value.
  for (const auto& c : cases) EXPECT_EQ(unquote(c.in), c.want) << c.in;
}

TEST(HelpText, EightyColumnsAndBaseName) {
  EXPECT_EQ(helpText("/usr/local/bin/prog", 80),
            "Usage:\n"
            "  prog [OPTIONS]\n"
            "\n"
            "Application Options:\n"
            "  -c, --config=  path to TOML config file (default: config.toml)\n"
            "  -v, --version  print version\n"
            "\n"
            "Help Options:\n"
            "  -h, --help     Show this help message\n"
            "\n");
  // 64 columns leave exactly room for the longest description.
  EXPECT_EQ(helpText("prog", 64), helpText("prog", 80));
}

// Descriptions start after 17 columns, and wrapped lines are indented to the same place. At width
// 41 that leaves 24, exactly the length of "path to TOML config file", so the default moves to the
// next line. At width 20 just 3 remain, less than most words need, yet words are not split.
TEST(HelpText, WrapsAtSpacesOnNarrowTerminals) {
  EXPECT_EQ(helpText("./quorlet", 41),
            "Usage:\n"
            "  quorlet [OPTIONS]\n"
            "\n"
            "Application Options:\n"
            "  -c, --config=  path to TOML config file\n"
            "                 (default: config.toml)\n"
            "  -v, --version  print version\n"
            "\n"
            "Help Options:\n"
            "  -h, --help     Show this help message\n"
            "\n");
  // Narrower than a word: every word gets a line of its own.
  EXPECT_EQ(helpText("q", 20),
            "Usage:\n"
            "  q [OPTIONS]\n"
            "\n"
            "Application Options:\n"
            "  -c, --config=  path\n"
            "                 to\n"
            "                 TOML\n"
            "                 config\n"
            "                 file\n"
            "                 (default:\n"
            "                 config.toml)\n"
            "  -v, --version  print\n"
            "                 version\n"
            "\n"
            "Help Options:\n"
            "  -h, --help     Show\n"
            "                 this\n"
            "                 help\n"
            "                 message\n"
            "\n");
}

TEST(Banner, LinesAreSixtyTwoColumns) {
  // Sixty bars and two corners make 62 columns. Each of these characters takes three bytes in
  // UTF-8, so the bar is appended as a string in a loop and the line is 186 bytes long.
  auto top = std::string("╔") + [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "═";
    return s;
  }() + "╗";
  Banner start = startBanner();
  Banner done = completionBanner();
  EXPECT_EQ(start.top, top);
  EXPECT_EQ(done.top, top);
  EXPECT_EQ(start.middle, "║                 Quorlet - Data Consistency                 ║");
  EXPECT_EQ(done.middle, "║                      Completed                             ║");
  std::string bottom = top;
  // The bottom line differs from the top in its corners alone. Positions and lengths are in bytes,
  // so they come from the size of the corner strings; replacing a single byte would break the
  // character.
  bottom.replace(0, std::string("╔").size(), "╚");
  bottom.replace(bottom.size() - std::string("╗").size(), std::string("╗").size(), "╝");
  EXPECT_EQ(start.bottom, bottom);
  EXPECT_EQ(done.bottom, bottom);
}

}  // namespace
