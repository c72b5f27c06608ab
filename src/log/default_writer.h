#pragma once

#include <memory>
#include <string>

#include "log/log.h"

namespace quorlet::logging {

// The plain line of the default writer: "[15:04:05 UTC 2026/12/15] [CRIT] (run:42) message\n".
std::string defaultLine(const Record& record);

// The default writer: a queue of 32 records printed to standard output by a thread of its own.
// A full queue makes write wait for room. close closes the queue and waits until the thread
// has printed every queued record.
std::shared_ptr<Writer> makeDefaultWriter();

}  // namespace quorlet::logging
