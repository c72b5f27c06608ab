#pragma once

#include <string_view>

namespace quorlet::logging {

// Writes one whole line to a descriptor, finishing short writes. Every log writer goes through
// here, and one process-wide mutex is held for the whole line: a pipe splits writes larger than
// its atomic size, so without the lock long lines from different threads could mix. A failed
// write only loses the rest of this line.
void writeWholeLine(int fd, std::string_view line);

}  // namespace quorlet::logging
