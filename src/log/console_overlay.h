#pragma once

#include <functional>

namespace quorlet::logging {

// Something else that draws on the terminal the console log goes to (the live progress line),
// and so must step out of the way while a log line is printed: otherwise the log line would start
// in the middle of its drawing. The console writer hands each whole line's write to it.
// Implementations are called from every thread that logs, at once.
class ConsoleOverlay {
 public:
  virtual ~ConsoleOverlay() = default;

  // Runs `writeLine`, which prints one whole log line, with the overlay cleared around it.
  virtual void aroundLogLine(const std::function<void()>& writeLine) = 0;
};

}  // namespace quorlet::logging
