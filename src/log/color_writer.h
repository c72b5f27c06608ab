#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "log/console_overlay.h"
#include "log/log.h"

namespace quorlet::logging {

// The colours of the console. Messages that colour parts of their own text use these, so that
// every escape code of the program is defined here.
inline constexpr std::string_view kGrey = "\033[90m";
inline constexpr std::string_view kBlue = "\033[34m";
inline constexpr std::string_view kCyan = "\033[36m";
inline constexpr std::string_view kGreen = "\033[32m";
inline constexpr std::string_view kYellow = "\033[33m";
inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kBoldRed = "\033[1m\033[31m";
inline constexpr std::string_view kReset = "\033[0m";

// The console's coloured line for one record: grey clock, coloured label, message, newline.
std::string colorLine(const Record& record);

// Writes each record's coloured line to its descriptor as one whole line (see writeWholeLine),
// so lines from different threads never interleave; with an overlay, each write goes through its
// aroundLogLine. Keeps no state of its own; close does nothing.
class ColorLogWriter : public Writer {
 public:
  explicit ColorLogWriter(int fd, std::shared_ptr<ConsoleOverlay> overlay = nullptr)
      : fd_(fd), overlay_(std::move(overlay)) {}
  void write(const Record& record) override;
  void close() override {}

 private:
  const int fd_;                                   // the output stream's descriptor, not owned
  const std::shared_ptr<ConsoleOverlay> overlay_;  // shared with whoever draws it; may be null
};

// A coloured writer on standard output, stepping round `overlay` when there is one.
std::shared_ptr<ColorLogWriter> makeColorLogWriter(
    std::shared_ptr<ConsoleOverlay> overlay = nullptr);

}  // namespace quorlet::logging
