#include "startup/failure.h"

#include <unistd.h>

#include "common/file.h"
#include "log/log.h"

namespace quorlet {

int startupFailure(const std::string& message) {
  writeAll(STDOUT_FILENO, message + "\n");  // a lost line on a closed stream is no reason to stop
  logging::close();
  return 2;
}

}  // namespace quorlet
