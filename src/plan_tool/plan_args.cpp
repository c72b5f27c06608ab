/*
 * Turns the arguments into a PlanCommandLine. parseFlags walks them by the rules of planGrammar
 * and hands values to a sink, which stores them in the result or returns the text of an error. How
 * the walk ended is then mapped onto the result's own outcome, where Run is the default and stays
 * when nothing stopped the walk. The flag table, the grammar's messages and the sink recognise a
 * flag by its PlanFlag value, carried as the id.
 */
#include "plan_tool/plan_args.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "cli/flag_parser.h"

namespace quorlet {
namespace {

constexpr std::string_view kPrice = "--price-per-million";

// A price is a plain decimal number (an exponent allowed): not hexadecimal, not infinite.
std::optional<double> parsePrice(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so "5x" parses as 5 and is refused
  // because stop is short of end. Empty text and "1e999" come back as errors, while "inf" and
  // "nan" parse without one and need the isfinite test. "-0" gets through, as it is not below 0.
  if (error != std::errc{} || stop != end || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value == 0 ? 0.0 : value;  // -0 is shown as 0
}

enum class PlanFlag { Config, Price, Help, Version };

// The price's name is cut from kPrice without its two dashes, so the table and the sink's message
// cannot drift apart.
constexpr FlagSpec kPlanFlags[] = {
    {static_cast<int>(PlanFlag::Config), 'c', "config", FlagKind::Value, "", "", ""},
    {static_cast<int>(PlanFlag::Price), '\0', kPrice.substr(2), FlagKind::Value, "", "", ""},
    {static_cast<int>(PlanFlag::Help), 'h', "help", FlagKind::Stop, "", "", ""},
    {static_cast<int>(PlanFlag::Version), 'v', "version", FlagKind::Stop, "", "", ""},
};

// One flag per argument, a value after its flag, after "=" or right after -c; no positional
// arguments; the messages name the flag as it was written.
ArgGrammar planGrammar() {
  ArgGrammar grammar;
  grammar.flags = kPlanFlags;
  grammar.switchValue = ArgGrammar::SwitchValue::Ignored;
  grammar.unknown = [](std::string_view arg, std::string_view) {
    return "unknown option " + std::string(arg);
  };
  grammar.missingValue = [](const FlagSpec& flag, std::string_view name, std::string_view) {
    // Config and Price are the flags that take a value, so whatever is not the price is asked for
    // a path: a bare "-c" gives "option -c needs a path".
    return "option " + std::string(name) +
           (static_cast<PlanFlag>(flag.id) == PlanFlag::Price ? " needs a price" : " needs a path");
  };
  grammar.positional = [](std::string_view arg) {
    return "unexpected argument " + std::string(arg);
  };
  return grammar;
}

}  // namespace

PlanCommandLine parsePlanArgs(std::span<const std::string> args) {
  PlanCommandLine out;
  const FlagSink sink = [&out](const FlagSpec& flag,
                               std::string_view value) -> std::optional<std::string> {
    if (static_cast<PlanFlag>(flag.id) == PlanFlag::Config) {
      out.config = value;
      return std::nullopt;
    }
    // Whatever is not Config is taken for the price here. A further flag with a value needs its
    // own branch above, or its text would be parsed as a number.
    const auto price = parsePrice(value);
    if (!price) {
      return "option " + std::string(kPrice) + "[" + std::string(value) +
             "] illegal, must be a number of at least 0 (the price of a million read units)";
    }
    out.pricePerMillion = price;
    return std::nullopt;
  };
  ParsedFlags parsed = parseFlags(args, planGrammar(), sink);
  switch (parsed.outcome) {
    case ParsedFlags::Outcome::Stopped:
      // Help and Version are the two flags of kind Stop, so a stop that is not Help is Version.
      out.outcome = static_cast<PlanFlag>(parsed.stoppedBy->id) == PlanFlag::Help
                        ? PlanCommandLine::Outcome::Help
                        : PlanCommandLine::Outcome::Version;
      break;
    case ParsedFlags::Outcome::Error:
      // Values stored before the error stay in the result, so callers must look at the outcome
      // before using config or the price.
      out.outcome = PlanCommandLine::Outcome::Error;
      out.message = std::move(parsed.message);
      break;
    case ParsedFlags::Outcome::Done:
      break;
  }
  return out;
}

std::string planHelpText() {
  return "Usage: quorlet-plan [-c FILE] [--price-per-million P]\n"
         "\n"
         "Describes the two tables a quorlet configuration names and estimates the\n"
         "read units a check of them would consume, pass by pass and side by side, for\n"
         "each way of reading the peer (peer_read), and how long it would take at the\n"
         "configured limits. It scans nothing and writes nothing: the output directory\n"
         "is left alone.\n"
         "\n"
         "Options:\n"
         "  -c, --config=FILE        quorlet's configuration file (default: config.toml)\n"
         "  --price-per-million=P    the price of a million read units, to show the\n"
         "                           cost in money as well\n"
         "  -h, --help               show this help text and exit\n"
         "  -v, --version            print the version and exit\n"
         "\n"
         "Exit statuses:\n"
         "  0  estimated\n"
         "  1  command-line error\n"
         "  2  the configuration cannot be loaded or an option is invalid, or a table\n"
         "     cannot be described\n"
         "  3  the tables' schemas differ and fail_on_issues is set, as quorlet ends\n"
         "     that check\n";
}

}  // namespace quorlet
