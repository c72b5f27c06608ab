#pragma once

// The HTTP transport over libcurl for one endpoint. One event loop, on a thread of its own,
// drives every request through libcurl's multi interface, so a request in flight costs no
// thread. Connections are kept alive and reused. At most `maxConnections` requests are in flight
// (and at most that many idle connections kept); further requests wait in arrival order for one
// to end, and that wait counts towards the request's time limit. Never uses a proxy; speaks
// HTTP/1.1 only. The loop also runs timers, so that the DynamoDB client's waits between retries
// take no thread either.
//
// With `ioThreads` above 1 there are that many loops, each on its own thread with its own share
// of the connections (the shares add up to `maxConnections`): one loop's thread can then be busy
// with its answers while another's serves its own. A request made on a loop's thread (typically
// the next lookup sent from the answer to the last) stays on that loop while the loop has a
// free connection; any other goes to the loop with the fewest requests. A request waits for a
// free connection of its own loop, in arrival order there. Every timer runs on the first loop,
// so timers keep their order.
//
// Threads: sendAsync, send and runAt may be called from any thread. Every `done` runs on the
// thread of the loop that ran the request, every timer task on the first loop's thread; each
// loop runs them one at a time, and they must not block. The destructor stops the loops:
// requests still waiting or in flight end with a failure, timers still waiting are dropped.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.h"
#include "flow/timer_queue.h"
#include "http/http_transport.h"

namespace quorlet {

struct CurlSettings {
  bool insecureSkipVerify = false;
  int64_t maxConnections = 1;  // below 1 counts as 1
  int64_t requestTimeoutMs = 0;
  int64_t connectTimeoutMs = 0;
  int ioThreads = 1;  // below 1 counts as 1, above maxConnections as maxConnections
};

// Time limits above this many milliseconds (about 24.8 days) count as this many: larger ones
// would overflow the deadline arithmetic, and libcurl keeps some of its limits in an int.
constexpr int64_t kMaxTimeLimitMs = 2147483647;

class CurlTransport final : public HttpTransport, public TimerQueue {
 public:
  explicit CurlTransport(CurlSettings settings);
  ~CurlTransport() override;

  // The error of a loop whose thread could not be started ("start I/O thread failed[...]"). Such
  // a loop refuses every request at once (as a closing transport does), so a transport should
  // not be used unless this is fine.
  Status started() const;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  void sendAsync(HttpRequest request, HttpDone done) override;
  void runAt(Clock::TimePoint when, Task task) override;

 private:
  class Loop;  // an event loop and its libcurl handles (curl_transport.cpp)
  Loop& pick();

  std::vector<std::unique_ptr<Loop>> loops_;  // set in the constructor, read-only afterwards
};

}  // namespace quorlet
