#include "plan_tool/plan_args.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace quorlet {
namespace {

constexpr std::string_view kPrice = "--price-per-million";

// A price is a plain decimal number (an exponent allowed): not hexadecimal, not infinite.
std::optional<double> parsePrice(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (error != std::errc{} || stop != end || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value == 0 ? 0.0 : value;  // -0 is shown as 0
}

}  // namespace

PlanCommandLine parsePlanArgs(std::span<const std::string> args) {
  PlanCommandLine out;
  auto error = [&](std::string message) {
    out.outcome = PlanCommandLine::Outcome::Error;
    out.message = std::move(message);
    return out;
  };
  std::size_t i = 0;
  // An option's value: the text after "=" (or -c's letter) when there is one, otherwise the next
  // argument.
  auto value = [&](std::optional<std::string_view> attached) -> std::optional<std::string_view> {
    if (attached) return attached->empty() ? std::nullopt : attached;
    if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1] != "--") return args[++i];
    return std::nullopt;
  };
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      if (i + 1 < args.size()) return error("unexpected argument " + args[i + 1]);
      break;
    }
    std::string_view name = arg;
    std::optional<std::string_view> attached;
    if (arg.starts_with("--")) {
      if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        attached = arg.substr(eq + 1);
      }
    } else if (arg.starts_with("-c") && arg.size() > 2) {
      name = "-c";
      attached = arg.substr(arg[2] == '=' ? 3 : 2);
    }
    if (name == "-h" || name == "--help") {
      out.outcome = PlanCommandLine::Outcome::Help;
      return out;
    }
    if (name == "-v" || name == "--version") {
      out.outcome = PlanCommandLine::Outcome::Version;
      return out;
    }
    if (name == "-c" || name == "--config") {
      const auto path = value(attached);
      if (!path) return error("option " + std::string(name) + " needs a path");
      out.config = *path;
    } else if (name == kPrice) {
      const auto text = value(attached);
      if (!text) return error("option " + std::string(kPrice) + " needs a price");
      const auto price = parsePrice(*text);
      if (!price) {
        return error("option " + std::string(kPrice) + "[" + std::string(*text) +
                     "] illegal, must be a number of at least 0 (the price of a million read "
                     "units)");
      }
      out.pricePerMillion = price;
    } else if (arg.starts_with("-") && arg != "-") {
      return error("unknown option " + std::string(arg));
    } else {
      return error("unexpected argument " + std::string(arg));
    }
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
