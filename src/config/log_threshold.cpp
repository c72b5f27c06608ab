#include "config/log_threshold.h"

namespace quorlet {

logging::Level consoleThreshold(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return logging::Level::Debug;
    case LogLevel::Info:
      return logging::Level::Info;
    case LogLevel::Warning:
      return logging::Level::Warning;
    case LogLevel::Error:
      return logging::Level::Error;
  }
  return logging::Level::Debug;
}

}  // namespace quorlet
