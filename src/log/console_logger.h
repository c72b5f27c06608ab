#pragma once

#include <memory>

#include "log/console_overlay.h"
#include "log/log.h"

namespace quorlet::logging {

// Registers the coloured console writer under "console", showing records from `minimum` up; its
// lines step round `overlay` when one is given.
void addConsoleWriter(Level minimum, std::shared_ptr<ConsoleOverlay> overlay = nullptr);

}  // namespace quorlet::logging
