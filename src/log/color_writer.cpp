/*
 * Turns a record into one coloured line and writes it in a single call, either directly or from
 * inside the overlay's callback.
 */
#include "log/color_writer.h"

#include <unistd.h>

#include "log/clock_text.h"
#include "log/stream_write.h"

namespace quorlet::logging {
namespace {

struct LevelLook {
  std::string_view color;
  std::string_view label;
};

// Indexed by the level's number.
constexpr LevelLook kLevelLooks[] = {
    {kGrey, "FINEST"}, {kGrey, "FINE"},   {kCyan, "DEBUG"}, {kBlue, "TRACE"},
    {kGreen, "INFO"},  {kYellow, "WARN"}, {kRed, "ERROR"},  {kBoldRed, "CRIT"},
};

}  // namespace

std::string colorLine(const Record& record) {
  // The index is unchecked, so the table needs one row per Level in enum order: Warning is 5 and
  // finds the yellow WARN.
  const LevelLook& look = kLevelLooks[static_cast<int>(record.level)];
  std::string line;
  // The longest frame around a message is CRIT's, 45 bytes with its escape codes and newline, so
  // 48 avoids a second allocation.
  line.reserve(record.message.size() + 48);
  line += kGrey;
  line += localClock(record.created);
  line += kReset;
  line += ' ';
  line += look.color;
  line += look.label;
  line += kReset;
  line += ' ';
  line += kReset;
  line += record.message;
  // Ends any colour the message itself left on, before the next line.
  line += kReset;
  line += '\n';
  return line;
}

void ColorLogWriter::write(const Record& record) {
  const std::string line = colorLine(record);
  if (!overlay_) {
    writeWholeLine(fd_, line);
    return;
  }
  overlay_->aroundLogLine([&] { writeWholeLine(fd_, line); });
}

std::shared_ptr<ColorLogWriter> makeColorLogWriter(std::shared_ptr<ConsoleOverlay> overlay) {
  return std::make_shared<ColorLogWriter>(STDOUT_FILENO, std::move(overlay));
}

}  // namespace quorlet::logging
