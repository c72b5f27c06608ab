#include "log/stream_write.h"

#include <mutex>

#include "common/file.h"

namespace quorlet::logging {

void writeWholeLine(int fd, std::string_view line) {
  // Guards the output streams: held while one line is written, so lines never interleave.
  static std::mutex streamMutex;
  std::lock_guard lock(streamMutex);
  writeAll(fd, line);
}

}  // namespace quorlet::logging
