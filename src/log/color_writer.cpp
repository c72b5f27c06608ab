#include "log/color_writer.h"

#include <unistd.h>

#include "log/clock_text.h"
#include "log/stream_write.h"

namespace logging {
namespace {

struct LevelLook {
  const char* color;
  const char* label;
};

// Indexed by the level's number.
constexpr LevelLook kLevelLooks[] = {
    {"\033[90m", "FINEST"}, {"\033[90m", "FINE"},        {"\033[36m", "DEBUG"},
    {"\033[34m", "TRACE"},  {"\033[32m", "INFO"},        {"\033[33m", "WARN"},
    {"\033[31m", "ERROR"},  {"\033[1m\033[31m", "CRIT"},
};

}  // namespace

std::string colorLine(const Record& record) {
  const LevelLook& look = kLevelLooks[static_cast<int>(record.level)];
  std::string line;
  line.reserve(record.message.size() + 48);
  line += "\033[90m";
  line += localClock(record.created);
  line += "\033[0m ";
  line += look.color;
  line += look.label;
  line += "\033[0m \033[0m";
  line += record.message;
  line += "\033[0m\n";
  return line;
}

void ColorLogWriter::LogWrite(const Record& record) {
  writeWholeLine(w, colorLine(record));
}

std::shared_ptr<ColorLogWriter> NewColorLogWriter() {
  return std::make_shared<ColorLogWriter>(STDOUT_FILENO);
}

}  // namespace logging
