#pragma once

#include <memory>
#include <string_view>

#include "log/console_overlay.h"
#include "log/log.h"

namespace quorlet::logging {

// "info", "debug", "warning" and "error" in any letter case; every other text means DEBUG.
Level parseLogLevel(std::string_view text);

// Registers the coloured console writer under "console" at the level the text names; its lines
// step round `overlay` when one is given.
void addConsoleWriter(std::string_view levelText,
                      std::shared_ptr<ConsoleOverlay> overlay = nullptr);

}  // namespace quorlet::logging
