#include "cli/args.h"

#include <optional>

#include "cli/option_table.h"
#include "cli/unquote.h"

namespace quorlet {
namespace {

const OptionSpec* byShort(std::string_view letter) {
  if (letter.size() != 1) return nullptr;
  for (const auto& o : commandLineOptions()) {
    if (o.shortName == letter[0]) return &o;
  }
  return nullptr;
}

const OptionSpec* byLong(std::string_view name) {
  for (const auto& o : commandLineOptions()) {
    if (o.longName == name) return &o;
  }
  return nullptr;
}

// Length of the UTF-8 sequence that starts with `lead`, so that a non-ASCII short option is
// named whole in its message.
size_t runeLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

class Parser {
 public:
  explicit Parser(std::span<const std::string> args) : args_(args) {}

  ParseResult run() {
    while (next_ < args_.size() && result_.outcome == ParseOutcome::Ok) {
      const std::string& arg = args_[next_++];
      if (arg == "--") {
        for (; next_ < args_.size(); ++next_) result_.positional.push_back(args_[next_]);
      } else if (arg.size() < 2 || arg[0] != '-') {
        result_.positional.push_back(arg);
      } else if (arg[1] == '-') {
        parseLong(std::string_view(arg).substr(2));
      } else {
        parseShort(std::string_view(arg).substr(1));
      }
    }
    return std::move(result_);
  }

 private:
  void parseLong(std::string_view text) {
    std::optional<std::string_view> value;
    std::string_view name = text;
    if (size_t eq = text.find('='); eq != std::string_view::npos) {
      name = text.substr(0, eq);
      value = text.substr(eq + 1);
    }
    const OptionSpec* option = byLong(name);
    if (option == nullptr) return failWith("unknown flag `" + std::string(name) + "'");
    apply(*option, value, true);
  }

  void parseShort(std::string_view group) {
    // "-c=path": the value follows an equals sign right after the letter.
    if (group.size() >= 2 && group[1] == '=') {
      const OptionSpec* option = byShort(group.substr(0, 1));
      if (option == nullptr)
        return failWith("unknown flag `" + std::string(group.substr(0, 1)) + "'");
      return apply(*option, group.substr(2), true);
    }
    size_t i = 0;
    while (i < group.size() && result_.outcome == ParseOutcome::Ok) {
      size_t len = std::min(runeLength(static_cast<unsigned char>(group[i])), group.size() - i);
      std::string_view letter = group.substr(i, len);
      i += len;
      const OptionSpec* option = byShort(letter);
      if (option == nullptr) return failWith("unknown flag `" + std::string(letter) + "'");
      if (option->takesValue() && i < group.size()) {
        // The rest of the group is the value: "-cpath", "-vcpath".
        return apply(*option, group.substr(i), false);
      }
      apply(*option, std::nullopt, i == group.size());
    }
  }

  // `value` is the text attached to the option, if any; `mayTakeNext` whether the next argument
  // may serve as its value.
  void apply(const OptionSpec& option, std::optional<std::string_view> value, bool mayTakeNext) {
    if (!option.takesValue()) {
      if (value) {
        return failWith("bool flag `" + option.displayName() + "' cannot have an argument");
      }
      if (option.kind == OptionKind::Version) result_.opts.version = true;
      if (option.kind == OptionKind::Help) result_.outcome = ParseOutcome::Help;
      return;
    }
    std::string text;
    if (value) {
      text = *value;
    } else if (mayTakeNext && next_ < args_.size()) {
      text = args_[next_++];
      if (text == "--") {
        return failWith("expected argument for flag `" + option.displayName() +
                        "', but got double dash `--'");
      }
    } else {
      return failWith("expected argument for flag `" + option.displayName() + "'");
    }
    if (!text.empty() && text[0] == '"') {
      std::optional<std::string> unquoted = unquote(text);
      if (!unquoted) {
        return failWith("invalid argument for flag `" + option.displayName() +
                        "' (expected string): invalid syntax");
      }
      text = std::move(*unquoted);
    }
    result_.opts.config = std::move(text);
  }

  void failWith(std::string message) {
    result_.outcome = ParseOutcome::Error;
    result_.message = std::move(message);
  }

  std::span<const std::string> args_;
  size_t next_ = 0;
  ParseResult result_;
};

}  // namespace

ParseResult parseArgs(std::span<const std::string> args) {
  return Parser(args).run();
}

}  // namespace quorlet
