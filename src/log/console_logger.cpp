/*
 * Maps the configured level text to a Level and registers the console writer with it.
 */
#include "log/console_logger.h"

#include <cctype>
#include <string>

#include "log/color_writer.h"

namespace quorlet::logging {

Level parseLogLevel(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "warning") return Level::Warning;
  if (lower == "error") return Level::Error;
  // Matches are whole words, so "warn" lands here too.
  return Level::Debug;
}

void addConsoleWriter(std::string_view levelText, std::shared_ptr<ConsoleOverlay> overlay) {
  // addWriter replaces an entry of the same name, so a second call changes the level instead of
  // doubling lines.
  addWriter("console", parseLogLevel(levelText), makeColorLogWriter(std::move(overlay)));
}

}  // namespace quorlet::logging
