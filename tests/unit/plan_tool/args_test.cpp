#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plan_tool/plan_args.h"

namespace {

using namespace quorlet;
using Outcome = PlanCommandLine::Outcome;

struct Case {
  std::vector<std::string> args;
  Outcome outcome;
  std::string config;
  std::optional<double> price;
  std::string message;
};

TEST(PlanArgsTest, Cases) {
  const std::string dflt = "config.toml";
  const std::string illegal =
      "] illegal, must be a number of at least 0 (the price of a million read units)";
  const std::vector<Case> cases = {
      {{}, Outcome::Run, dflt, std::nullopt, ""},
      {{"-c", "a.toml"}, Outcome::Run, "a.toml", std::nullopt, ""},
      {{"-ca.toml"}, Outcome::Run, "a.toml", std::nullopt, ""},
      {{"-c=a.toml"}, Outcome::Run, "a.toml", std::nullopt, ""},
      {{"--config", "a.toml"}, Outcome::Run, "a.toml", std::nullopt, ""},
      {{"--config=a.toml", "-c", "b.toml"}, Outcome::Run, "b.toml", std::nullopt, ""},
      {{"--price-per-million", "0.25"}, Outcome::Run, dflt, 0.25, ""},
      {{"--price-per-million=1e3", "-c", "a.toml"}, Outcome::Run, "a.toml", 1000.0, ""},
      {{"--price-per-million=0"}, Outcome::Run, dflt, 0.0, ""},
      {{"--price-per-million=2", "--price-per-million=3"}, Outcome::Run, dflt, 3.0, ""},
      {{"-c", "a.toml", "-h", "--bogus"}, Outcome::Help, "a.toml", std::nullopt, ""},
      {{"--help"}, Outcome::Help, dflt, std::nullopt, ""},
      {{"-v", "--bogus"}, Outcome::Version, dflt, std::nullopt, ""},
      {{"--bogus", "-v"}, Outcome::Error, dflt, std::nullopt, "unknown option --bogus"},
      {{"-x"}, Outcome::Error, dflt, std::nullopt, "unknown option -x"},
      {{"a.toml"}, Outcome::Error, dflt, std::nullopt, "unexpected argument a.toml"},
      {{"--", "a.toml"}, Outcome::Error, dflt, std::nullopt, "unexpected argument a.toml"},
      {{"--"}, Outcome::Run, dflt, std::nullopt, ""},
      {{"-c"}, Outcome::Error, dflt, std::nullopt, "option -c needs a path"},
      {{"-c", ""}, Outcome::Error, dflt, std::nullopt, "option -c needs a path"},
      {{"--config="}, Outcome::Error, dflt, std::nullopt, "option --config needs a path"},
      {{"--price-per-million"},
       Outcome::Error,
       dflt,
       std::nullopt,
       "option --price-per-million needs a price"},
      {{"--price-per-million="},
       Outcome::Error,
       dflt,
       std::nullopt,
       "option --price-per-million needs a price"},
      {{"--price-per-million", "-1"},
       Outcome::Error,
       dflt,
       std::nullopt,
       "option --price-per-million[-1" + illegal},
      {{"--price-per-million=abc"},
       Outcome::Error,
       dflt,
       std::nullopt,
       "option --price-per-million[abc" + illegal},
      {{"--price-per-million=inf"},
       Outcome::Error,
       dflt,
       std::nullopt,
       "option --price-per-million[inf" + illegal},
      {{"--price-per-million=nan"},
       Outcome::Error,
       dflt,
       std::nullopt,
       "option --price-per-million[nan" + illegal},
      {{"--price-per-million=1e999"},
       Outcome::Error,
       dflt,
       std::nullopt,
       "option --price-per-million[1e999" + illegal},
      {{"--price-per-million=0x10"},
       Outcome::Error,
       dflt,
       std::nullopt,
       "option --price-per-million[0x10" + illegal},
      {{"--price-per-million=1.5 "},
       Outcome::Error,
       dflt,
       std::nullopt,
       "option --price-per-million[1.5 " + illegal},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const PlanCommandLine got = parsePlanArgs(c.args);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.config, c.config);
    EXPECT_EQ(got.pricePerMillion, c.price);
    EXPECT_EQ(got.message, c.message);
  }
}

}  // namespace
