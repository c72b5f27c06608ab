#include "log/stream_write.h"

#include "common/file.h"
#include "common/thread_annotations.h"

namespace quorlet::logging {

void writeWholeLine(int fd, std::string_view line) {
  // Guards the output streams: held while one line is written, so lines never interleave.
  static Mutex streamMutex;
  MutexLock lock(streamMutex);
  writeAll(fd, line);
}

}  // namespace quorlet::logging
