#pragma once

// The HTTP transport over libcurl: a pool of easy handles for one endpoint. Each request in
// flight owns one handle; a handle keeps its connection for the next request, so connections are
// reused. At most `maxConnections` requests are in flight; further callers wait for a handle to
// come back, and that wait counts towards the request's time limit. Never uses a proxy. Safe to
// use from many threads at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "http/http_transport.h"

namespace quorlet {

struct CurlSettings {
  bool insecureSkipVerify = false;
  int64_t maxConnections = 1;  // below 1 counts as 1
  int64_t requestTimeoutMs = 0;
  int64_t connectTimeoutMs = 0;
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlSettings settings);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  HttpResult send(const HttpRequest& request) override;

 private:
  // A pooled libcurl handle (defined in curl_transport.cpp). Waits for a free one until
  // `deadline`: the wait is part of the request's time limit. `timedOut` tells a missed deadline
  // from a handle that could not be made (both give nullptr).
  void* acquire(std::chrono::steady_clock::time_point deadline, bool& timedOut);
  void release(void* handle);

  const CurlSettings settings_;
  // Guards idle_ and inFlight_; available_ is signalled whenever a handle comes back.
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<void*> idle_;
  int64_t inFlight_ = 0;
};

}  // namespace quorlet
