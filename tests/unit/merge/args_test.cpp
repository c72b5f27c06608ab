/*
 * Runs a table of command lines through parseMergeArgs and checks the outcome, the request and the
 * message of each. All of them are compared whatever the outcome is, so the rows also fix what the
 * request holds when parsing stops early.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/merge_args.h"

namespace {

using namespace quorlet;
using Outcome = MergeCommandLine::Outcome;

struct Case {
  // Starts at the first real argument; no program name comes before it.
  std::vector<std::string> args;
  Outcome outcome;
  // What was gathered until parsing stopped: `a.json -h --bogus` keeps a.json and ends as Help, so
  // the unknown option behind -h must not turn it into an Error.
  std::vector<std::string> reports;
  std::string output;
  std::string message;
};

TEST(MergeArgsTest, Cases) {
  const std::string dflt = kDefaultMergeOutput;
  const std::vector<Case> cases = {
      {{"a.json", "b.json"}, Outcome::Run, {"a.json", "b.json"}, dflt, ""},
      {{"-o", "m.json", "a.json"}, Outcome::Run, {"a.json"}, "m.json", ""},
      {{"a.json", "--output", "m.json"}, Outcome::Run, {"a.json"}, "m.json", ""},
      {{"--output=m.json", "a.json"}, Outcome::Run, {"a.json"}, "m.json", ""},
      {{"-om.json", "a.json", "-o", "n.json"}, Outcome::Run, {"a.json"}, "n.json", ""},
      {{"--", "-o", "-"}, Outcome::Run, {"-o", "-"}, dflt, ""},
      {{"-"}, Outcome::Run, {"-"}, dflt, ""},
      {{"a.json", "-h", "--bogus"}, Outcome::Help, {"a.json"}, dflt, ""},
      {{"--version"}, Outcome::Version, {}, dflt, ""},
      {{}, Outcome::Error, {}, dflt, "no reports given"},
      {{"-o", "m.json"}, Outcome::Error, {}, "m.json", "no reports given"},
      {{"a.json", "-o"}, Outcome::Error, {"a.json"}, dflt, "option -o needs a path"},
      {{"a.json", "--output="}, Outcome::Error, {"a.json"}, dflt, "option --output= needs a path"},
      {{"-o", "", "a.json"}, Outcome::Error, {}, dflt, "option -o needs a path"},
      {{"--out", "m.json", "a.json"}, Outcome::Error, {}, dflt, "unknown option --out"},
      {{"-x", "a.json"}, Outcome::Error, {}, dflt, "unknown option -x"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    // The brackets keep an empty argument visible in a failure: `-o`, an empty path and a.json
    // show as [-o][][a.json].
    SCOPED_TRACE(shown);
    MergeCommandLine got = parseMergeArgs(c.args);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.request.reports, c.reports);
    EXPECT_EQ(got.request.output, c.output);
    EXPECT_EQ(got.message, c.message);
  }
}

}  // namespace
