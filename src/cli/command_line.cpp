#include "cli/command_line.h"

#include <unistd.h>

#include <string_view>
#include <vector>

#include "cli/help.h"
#include "common/file.h"
#include "common/version.h"

namespace quorlet {
namespace {

// A lost line on a closed stream is no reason to stop.
void writeText(int fd, std::string_view text) {
  writeAll(fd, text);
}

}  // namespace

CommandLine handleCommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ParseResult parsed = parseArgs(args);

  // The parser's own output comes first, whatever the outcome.
  if (parsed.outcome == ParseOutcome::Help) {
    writeText(STDOUT_FILENO, helpText(argc > 0 ? argv[0] : "quorlet", terminalWidth()));
  } else if (parsed.outcome == ParseOutcome::Error) {
    writeText(STDERR_FILENO, parsed.message + "\n");
  }

  // The version request wins over any parse result, even an error after it.
  if (parsed.opts.version) {
    writeText(STDOUT_FILENO, std::string(kVersion) + "\n");
    return {parsed.opts, 0};
  }
  if (parsed.outcome == ParseOutcome::Help) return {parsed.opts, 0};
  if (parsed.outcome == ParseOutcome::Error) {
    writeText(STDERR_FILENO, "flag err " + parsed.message + "\n");
    return {parsed.opts, 1};
  }
  if (!parsed.positional.empty()) {
    std::string text = "unexpected args [";
    for (size_t i = 0; i < parsed.positional.size(); ++i) {
      if (i > 0) text += ' ';
      text += parsed.positional[i];
    }
    text += ']';
    writeText(STDERR_FILENO, text);
    return {parsed.opts, 1};
  }
  return {parsed.opts, std::nullopt};
}

}  // namespace quorlet
