#pragma once

#include <memory>
#include <string>

#include "log/log.h"

namespace logging {

// The console's coloured line for one record: grey clock, coloured label, message, newline.
std::string colorLine(const Record& record);

// Writes each record's coloured line to standard output as one whole line (see writeWholeLine),
// so lines from different threads never interleave. Keeps no state; Close does nothing.
class ColorLogWriter : public Writer {
 public:
  explicit ColorLogWriter(int fd) : w(fd) {}
  void LogWrite(const Record& record) override;
  void Close() override {}

 private:
  int w;  // the output stream's descriptor
};

std::shared_ptr<ColorLogWriter> NewColorLogWriter();

}  // namespace logging
