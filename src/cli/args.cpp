#include "cli/args.h"

#include "cli/flag_parser.h"
#include "cli/option_table.h"
#include "cli/unquote.h"

namespace quorlet {
namespace {

// quorlet's command line reads as the flag parsers of Go programs do, and words its errors so:
// short flags group ("-vc FILE"), a value may be empty, and a quoted value is unquoted.
ArgGrammar quorletGrammar() {
  ArgGrammar grammar;
  grammar.flags = commandLineFlags();
  grammar.shortGroups = true;
  grammar.emptyValues = true;
  grammar.switchValue = ArgGrammar::SwitchValue::Refused;
  grammar.unknown = [](std::string_view, std::string_view name) {
    return "unknown flag `" + std::string(name) + "'";
  };
  grammar.missingValue = [](const FlagSpec& flag, std::string_view, std::string_view) {
    return "expected argument for flag `" + flag.displayName() + "'";
  };
  grammar.dashDashValue = [](const FlagSpec& flag) {
    return "expected argument for flag `" + flag.displayName() + "', but got double dash `--'";
  };
  grammar.switchWithValue = [](const FlagSpec& flag) {
    return "bool flag `" + flag.displayName() + "' cannot have an argument";
  };
  return grammar;
}

}  // namespace

ParseResult parseArgs(std::span<const std::string> args) {
  const ArgGrammar grammar = quorletGrammar();
  ParseResult result;
  const FlagSink sink = [&result](const FlagSpec& flag,
                                  std::string_view value) -> std::optional<std::string> {
    switch (static_cast<QuorletFlag>(flag.id)) {
      case QuorletFlag::Version:
        result.opts.version = true;
        return std::nullopt;
      case QuorletFlag::Config:
        if (!value.empty() && value[0] == '"') {
          std::optional<std::string> unquoted = unquote(value);
          if (!unquoted) {
            return "invalid argument for flag `" + flag.displayName() +
                   "' (expected string): invalid syntax";
          }
          result.opts.config = std::move(*unquoted);
          return std::nullopt;
        }
        result.opts.config = value;
        return std::nullopt;
      case QuorletFlag::Help:
        break;  // ends parsing, never given
    }
    return std::nullopt;
  };
  ParsedFlags parsed = parseFlags(args, grammar, sink);
  switch (parsed.outcome) {
    case ParsedFlags::Outcome::Done:
      result.outcome = ParseOutcome::Ok;
      break;
    case ParsedFlags::Outcome::Stopped:
      result.outcome = ParseOutcome::Help;
      break;
    case ParsedFlags::Outcome::Error:
      result.outcome = ParseOutcome::Error;
      result.message = std::move(parsed.message);
      break;
  }
  result.positional = std::move(parsed.positional);
  return result;
}

}  // namespace quorlet
