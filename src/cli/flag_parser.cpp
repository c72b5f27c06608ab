#include "cli/flag_parser.h"

namespace quorlet {
namespace {

// The text attached to a flag in its own argument ("--config=FILE", "-cFILE"), if any.
struct Attached {
  bool given = false;
  std::string_view text;
};

// Length of the UTF-8 sequence that starts with `lead`, so that a non-ASCII short flag is named
// whole in its message.
size_t runeLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

class Parser {
 public:
  Parser(std::span<const std::string> args, const ArgGrammar& grammar, const FlagSink& sink)
      : args_(args), grammar_(grammar), sink_(sink) {}

  ParsedFlags run() {
    bool flagsEnded = false;
    while (next_ < args_.size() && going()) {
      const std::string& arg = args_[next_++];
      if (flagsEnded || arg.size() < 2 || arg[0] != '-') {
        positional(arg);
      } else if (arg == "--") {
        flagsEnded = true;
      } else if (arg[1] == '-') {
        parseLong(arg);
      } else if (grammar_.shortGroups) {
        parseShortGroup(arg);
      } else {
        parseShort(arg);
      }
    }
    return std::move(result_);
  }

 private:
  bool going() const { return result_.outcome == ParsedFlags::Outcome::Done; }

  const FlagSpec* byShort(std::string_view letter) const {
    if (letter.size() != 1) return nullptr;
    for (const auto& flag : grammar_.flags) {
      if (flag.shortName != '\0' && flag.shortName == letter[0]) return &flag;
    }
    return nullptr;
  }

  const FlagSpec* byLong(std::string_view name) const {
    for (const auto& flag : grammar_.flags) {
      if (!flag.longName.empty() && flag.longName == name) return &flag;
    }
    return nullptr;
  }

  void positional(const std::string& arg) {
    if (grammar_.positional) return failWith(grammar_.positional(arg));
    result_.positional.push_back(arg);
  }

  void parseLong(std::string_view arg) {
    std::string_view name = arg.substr(2);
    Attached value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = {true, name.substr(eq + 1)};
      name = name.substr(0, eq);
    }
    const FlagSpec* flag = byLong(name);
    if (flag == nullptr) return failWith(grammar_.unknown(arg, name));
    if (!flag->takesValue() && value.given) {
      switch (grammar_.switchValue) {
        case ArgGrammar::SwitchValue::Refused:
          return failWith(grammar_.switchWithValue(*flag));
        case ArgGrammar::SwitchValue::Unknown:
          return failWith(grammar_.unknown(arg, name));
        case ArgGrammar::SwitchValue::Ignored:
          value = {};
          break;
      }
    }
    apply(*flag, arg.substr(0, 2 + name.size()), arg, value, true);
  }

  // One short flag per argument: "-h", "-c FILE", "-cFILE", "-c=FILE".
  void parseShort(std::string_view arg) {
    const FlagSpec* flag = byShort(arg.substr(1, 1));
    const std::string_view written = arg.substr(0, 2);
    if (flag == nullptr || (arg.size() > 2 && !flag->takesValue())) {
      return failWith(grammar_.unknown(arg, arg.substr(1)));
    }
    Attached value;
    if (arg.size() > 2) {
      value = {true, arg.substr(2)};
      if (grammar_.shortEqualsSign && value.text.front() == '=') value.text.remove_prefix(1);
    }
    apply(*flag, written, arg, value, true);
  }

  // Short flags grouped in one argument: "-vc FILE", "-vcFILE", "-c=FILE".
  void parseShortGroup(std::string_view arg) {
    const std::string_view group = arg.substr(1);
    if (group.size() >= 2 && group[1] == '=') {
      const FlagSpec* flag = byShort(group.substr(0, 1));
      if (flag == nullptr) return failWith(grammar_.unknown(arg, group.substr(0, 1)));
      if (!flag->takesValue()) return failWith(grammar_.switchWithValue(*flag));
      return apply(*flag, arg.substr(0, 2), arg, {true, group.substr(2)}, true);
    }
    size_t i = 0;
    while (i < group.size() && going()) {
      const size_t len =
          std::min(runeLength(static_cast<unsigned char>(group[i])), group.size() - i);
      const std::string_view letter = group.substr(i, len);
      i += len;
      const FlagSpec* flag = byShort(letter);
      if (flag == nullptr) return failWith(grammar_.unknown(arg, letter));
      if (flag->takesValue() && i < group.size()) {
        return apply(*flag, letter, arg, {true, group.substr(i)}, false);
      }
      apply(*flag, letter, arg, {}, i == group.size());
    }
  }

  // `written` is the flag as the argument names it, `value` the text attached to it; `mayTakeNext`
  // whether the next argument may serve as its value.
  void apply(const FlagSpec& flag, std::string_view written, std::string_view arg, Attached value,
             bool mayTakeNext) {
    if (flag.kind == FlagKind::Stop) {
      result_.outcome = ParsedFlags::Outcome::Stopped;
      result_.stoppedBy = &flag;
      return;
    }
    if (flag.kind == FlagKind::Switch) return give(flag, {});
    if (value.given && value.text.empty() && !grammar_.emptyValues) {
      return failWith(grammar_.missingValue(flag, written, arg));
    }
    if (value.given) return give(flag, value.text);
    if (!mayTakeNext || next_ == args_.size()) {
      return failWith(grammar_.missingValue(flag, written, arg));
    }
    const std::string& nextArg = args_[next_];
    if (nextArg == "--" && !grammar_.dashDashIsValue) {
      if (grammar_.dashDashValue) {
        ++next_;
        return failWith(grammar_.dashDashValue(flag));
      }
      return failWith(grammar_.missingValue(flag, written, arg));
    }
    if (nextArg.empty() && !grammar_.emptyValues) {
      return failWith(grammar_.missingValue(flag, written, arg));
    }
    ++next_;
    give(flag, nextArg);
  }

  void give(const FlagSpec& flag, std::string_view value) {
    if (std::optional<std::string> refused = sink_(flag, value)) {
      failWith(std::move(*refused));
    }
  }

  void failWith(std::string message) {
    result_.outcome = ParsedFlags::Outcome::Error;
    result_.message = std::move(message);
  }

  std::span<const std::string> args_;
  const ArgGrammar& grammar_;
  const FlagSink& sink_;
  size_t next_ = 0;
  ParsedFlags result_;
};

}  // namespace

std::string FlagSpec::displayName() const {
  std::string name = "-";
  name += shortName;
  name += ", --";
  name += longName;
  return name;
}

ParsedFlags parseFlags(std::span<const std::string> args, const ArgGrammar& grammar,
                       const FlagSink& sink) {
  return Parser(args, grammar, sink).run();
}

}  // namespace quorlet
