#pragma once

// The one command-line parser of the three programs. Each program hands it its flags and its
// grammar (where the programs' command lines differ, and the wording of their errors); the
// parser reads the arguments left to right, gives each flag it meets to the program, and stops
// at the first flag that ends parsing or the first error.
//
// What all three share: "--" makes every later argument positional; an argument that is empty,
// "-" or does not start with '-' is positional; "--name" and "--name=VALUE" are long flags;
// "-x..." is a short one; a value flag without an attached value takes the next argument.
//
// Pure: no I/O, no state beyond one call.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlet {

// What a flag does when it is given.
enum class FlagKind {
  Value,   // takes a value ("-c FILE", "-cFILE", "--config FILE", "--config=FILE")
  Switch,  // is given to the program and parsing goes on
  Stop,    // ends parsing (the help request, and the version request where it ends a program)
};

struct FlagSpec {
  int id;                     // the program's own name for the flag
  char shortName;             // '\0': none
  std::string_view longName;  // empty: none
  FlagKind kind;
  std::string_view description;   // what the generated help text says of it
  std::string_view defaultValue;  // empty when the flag has none
  std::string_view group;         // the heading the generated help text lists it under

  bool takesValue() const { return kind == FlagKind::Value; }
  // "-c, --config": the name that the generated help text and the messages show.
  std::string displayName() const;
};

// Where the programs' command lines differ.
struct ArgGrammar {
  // What "--help=x" means (a long switch or stop flag given a value).
  enum class SwitchValue {
    Refused,  // an error, worded by switchValue
    Ignored,  // the flag, its value dropped
    Unknown,  // no flag of that name: an error, worded by unknown
  };

  std::span<const FlagSpec> flags;
  // "-vcFILE": several short flags in one argument, a value flag taking the rest of it (or,
  // when last, the next argument) and "-x=VALUE" giving x its value. Otherwise an argument names
  // one short flag, and only a value flag may have text after its letter: its value.
  bool shortGroups = false;
  // Without shortGroups: "-c=FILE" gives FILE (otherwise "=FILE").
  bool shortEqualsSign = true;
  // An empty value (an empty next argument, "--config=") is a value; otherwise it is missing.
  bool emptyValues = false;
  // A next argument "--" is a value; otherwise it is missing, worded by dashDashValue if set.
  bool dashDashIsValue = false;
  SwitchValue switchValue = SwitchValue::Refused;

  // The wording of the errors. `arg` is the whole argument, `name` the flag's name as written
  // in it (without dashes for unknown; "-c" or "--config" for missingValue).
  std::function<std::string(std::string_view arg, std::string_view name)> unknown;
  std::function<std::string(const FlagSpec& flag, std::string_view name, std::string_view arg)>
      missingValue;
  std::function<std::string(const FlagSpec& flag)> dashDashValue;  // unset: missingValue
  std::function<std::string(const FlagSpec& flag)> switchWithValue;
  // Set: a positional argument is an error, worded so; unset: positionals are collected.
  std::function<std::string(std::string_view arg)> positional;
};

struct ParsedFlags {
  enum class Outcome {
    Done,     // every argument read
    Stopped,  // `stoppedBy` ended parsing
    Error,    // `message` says what is wrong
  };
  Outcome outcome = Outcome::Done;
  const FlagSpec* stoppedBy = nullptr;
  std::string message;
  std::vector<std::string> positional;
};

// Called for every Value and Switch flag as it is read (a switch's value is empty); an error
// message ends parsing with it.
using FlagSink =
    std::function<std::optional<std::string>(const FlagSpec& flag, std::string_view value)>;

// Parses the arguments after the program name. Flags read before parsing stopped have been given
// to `sink`, in order.
ParsedFlags parseFlags(std::span<const std::string> args, const ArgGrammar& grammar,
                       const FlagSink& sink);

}  // namespace quorlet
