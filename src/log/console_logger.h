#pragma once

#include <string_view>

#include "log/log.h"

namespace quorlet::logging {

// "info", "debug", "warning" and "error" in any letter case; every other text means DEBUG.
Level parseLogLevel(std::string_view text);

// Registers the coloured console writer under "console" at the level the text names.
void addConsoleWriter(std::string_view levelText);

}  // namespace quorlet::logging
