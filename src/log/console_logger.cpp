#include "log/console_logger.h"

#include "log/color_writer.h"

namespace quorlet::logging {

void addConsoleWriter(Level minimum, std::shared_ptr<ConsoleOverlay> overlay) {
  addWriter("console", minimum, makeColorLogWriter(std::move(overlay)));
}

}  // namespace quorlet::logging
