/*
 * Runs argument lists through parseFlags under small variations of one grammar and compares the
 * whole course of parsing as a single text. grammar() builds a fresh rule set whose error texts
 * name the rule that refused, a case's function adjusts it, and parse() passes a sink that writes
 * down what it receives. The order of the flags therefore counts, and a flag that is missing,
 * added or read with another value fails its case.
 */
#include "cli/flag_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quorlet;

enum Id { kFile, kLoud, kHelp };

// A flag that takes a value, one that takes none, and one that ends parsing. The stop is not
// expected to reach the sink: -l -h -x reads "loud= stopped by help", with no entry for help and
// no complaint about -x.
constexpr FlagSpec kFlags[] = {
    {kFile, 'f', "file", FlagKind::Value, "", "", ""},
    {kLoud, 'l', "loud", FlagKind::Switch, "", "", ""},
    {kHelp, 'h', "help", FlagKind::Stop, "", "", ""},
};

// Every error worded so that a case shows which rule refused the argument, and what it was given.
ArgGrammar grammar() {
  ArgGrammar g;
  g.flags = kFlags;
  // Given the argument as typed and the name cut out of it: --nope=1 yields "unknown --nope=1
  // nope".
  g.unknown = [](std::string_view arg, std::string_view name) {
    return "unknown " + std::string(arg) + " " + std::string(name);
  };
  // The name comes before the argument here, the reverse of unknown above. Both are string_views,
  // so swapping them would still compile; the case -lf, expecting "missing f -lf", tells them
  // apart.
  g.missingValue = [](const FlagSpec&, std::string_view name, std::string_view arg) {
    return "missing " + std::string(name) + " " + std::string(arg);
  };
  g.switchWithValue = [](const FlagSpec& flag) { return "switch " + std::string(flag.longName); };
  return g;
}

struct Case {
  std::string name;
  // Edits the grammar in place before parsing; a case that needs no change passes plain.
  std::function<void(ArgGrammar&)> rules;
  std::vector<std::string> args;
  std::string read;  // what the sink was given, in order, then how parsing ended
};

std::string parse(const ArgGrammar& g, const std::vector<std::string>& args) {
  std::string read;
  const FlagSink sink = [&read](const FlagSpec& flag,
                                std::string_view value) -> std::optional<std::string> {
    // Checked before anything is written down, so a refused value leaves no file= entry and the
    // returned text must come back as the parser's message.
    if (value == "bad") return "refused " + std::string(value);
    read += std::string(flag.longName) + "=" + std::string(value) + " ";
    return std::nullopt;
  };
  const ParsedFlags parsed = parseFlags(args, g, sink);
  // Positionals are added after all flags, so the text keeps their order among themselves but not
  // their place between flags.
  for (const auto& p : parsed.positional) read += "[" + p + "] ";
  switch (parsed.outcome) {
    case ParsedFlags::Outcome::Done:
      return read + "done";
    case ParsedFlags::Outcome::Stopped:
      return read + "stopped by " + std::string(parsed.stoppedBy->longName);
    case ParsedFlags::Outcome::Error:
      return read + "error: " + parsed.message;
  }
  // Reached only if the outcome is none of the enumerators above; it gives every path a return
  // value.
  return read;
}

TEST(FlagParser, EachRuleOfTheGrammar) {
  const auto plain = [](ArgGrammar&) {};
  // Lets several short flags share one argument: -lfb is then the switch l followed by f with the
  // value b.
  const auto groups = [](ArgGrammar& g) { g.shortGroups = true; };
  const Case cases[] = {
      // What every grammar shares.
      {"values",
       plain,
       {"-f", "a", "-fb", "-f=c", "--file", "d", "--file=e"},
       "file=a file=b file=c file=d file=e done"},
      {"positionals",
       plain,
       {"x", "", "-", "--", "-l", "--file=a"},
       "[x] [] [-] [-l] [--file=a] done"},
      {"a dashed next argument is a value", plain, {"-f", "-l"}, "file=-l done"},
      {"a stop ends parsing", plain, {"-l", "-h", "-x"}, "loud= stopped by help"},
      {"the sink's refusal ends parsing", plain, {"-f", "bad", "-l"}, "error: refused bad"},
      {"unknown long", plain, {"--nope=1"}, "error: unknown --nope=1 nope"},
      {"unknown short", plain, {"-x"}, "error: unknown -x x"},
      {"missing at the end", plain, {"--file"}, "error: missing --file --file"},
      {"switch given a value", plain, {"--loud=1"}, "error: switch loud"},
      // One flag per argument.
      {"text after a switch's letter", plain, {"-lh"}, "error: unknown -lh lh"},
      {"empty attached value", plain, {"--file="}, "error: missing --file --file="},
      {"empty next value", plain, {"-f", ""}, "error: missing -f -f"},
      {"dash dash is no value", plain, {"-f", "--"}, "error: missing -f -f"},
      {"without the equals sign rule",
       [](ArgGrammar& g) { g.shortEqualsSign = false; },
       {"-f=a"},
       "file==a done"},
      {"empty values allowed",
       [](ArgGrammar& g) { g.emptyValues = true; },
       {"--file=", "-f", ""},
       "file= file= done"},
      {"dash dash as a value",
       [](ArgGrammar& g) { g.dashDashIsValue = true; },
       {"-f", "--"},
       "file=-- done"},
      {"dash dash worded apart",
       [](ArgGrammar& g) { g.dashDashValue = [](const FlagSpec&) { return std::string("dd"); }; },
       {"-f", "--"},
       "error: dd"},
      {"switch value ignored",
       [](ArgGrammar& g) { g.switchValue = ArgGrammar::SwitchValue::Ignored; },
       {"--loud=1", "--help=2"},
       "loud= stopped by help"},
      {"switch value unknown",
       [](ArgGrammar& g) { g.switchValue = ArgGrammar::SwitchValue::Unknown; },
       {"--help=2"},
       "error: unknown --help=2 help"},
      {"positionals refused",
       [](ArgGrammar& g) {
         g.positional = [](std::string_view a) { return "pos " + std::string(a); };
       },
       {"-l", "--", "x", "-h"},
       "loud= error: pos x"},
      // Grouped short flags.
      {"a group", groups, {"-lf", "a", "-lfb"}, "loud= file=a loud= file=b done"},
      {"a stop inside a group", groups, {"-lhx"}, "loud= stopped by help"},
      {"an unknown letter names itself",
       groups,
       {"-l\xc3\xa9"},
       "loud= error: unknown -l\xc3\xa9 \xc3\xa9"},
      {"the equals sign after one letter", groups, {"-f=a", "-l=1"}, "file=a error: switch loud"},
      {"a value flag last takes the next", groups, {"-lf"}, "loud= error: missing f -lf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that a rule changed by one case does not carry over into the
    // next.
    ArgGrammar g = grammar();
    c.rules(g);
    EXPECT_EQ(parse(g, c.args), c.read);
  }
}

}  // namespace
