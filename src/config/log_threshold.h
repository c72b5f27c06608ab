#pragma once

// The console log's threshold for the configured log_level. A plain function, safe anywhere.

#include "config/choices.h"
#include "log/log.h"

namespace quorlet {

logging::Level consoleThreshold(LogLevel level);

}  // namespace quorlet
