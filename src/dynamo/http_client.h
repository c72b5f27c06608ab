#pragma once

// A pool of libcurl handles for one endpoint. Each request in flight owns one handle; a handle
// keeps its connection for the next request, so connections are reused. At most
// `maxConnections` requests are in flight; further callers wait for a handle to come back.
// Safe to use from many threads at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  HttpHeaders headers;  // sent as given, in this order
  std::string body;     // sent with POST
};

struct HttpResponse {
  long status = 0;
  std::string reason;   // the status line's reason phrase, e.g. "Service Unavailable"
  HttpHeaders headers;  // names as sent; the headers of the final answer only
  std::string body;

  // The first header with this name, compared without regard to case; empty when absent.
  const std::string* header(std::string_view name) const;
};

// Why a request got no complete answer.
struct HttpFailure {
  std::string text;        // the library's error text with its detail
  bool transient = false;  // refused or reset connection, failed dial, time-out
  long status = 0;         // set when the answer broke off after its status line
  HttpHeaders headers;     // the headers that had arrived by then
};

using HttpResult = tl::expected<HttpResponse, HttpFailure>;

struct HttpSettings {
  bool insecureSkipVerify = false;
  int64_t maxConnections = 1;
  int64_t requestTimeoutMs = 0;
  int64_t connectTimeoutMs = 0;
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs the request and waits for the whole answer.
  HttpResult post(const HttpRequest& request);

  const HttpSettings& settings() const { return settings_; }

 private:
  // A pooled libcurl handle (defined in http_client.cpp). Waits for a free one until `deadline`:
  // the wait is part of the request's time limit. `timedOut` tells a missed deadline from a
  // handle that could not be made (both give nullptr).
  void* acquire(std::chrono::steady_clock::time_point deadline, bool& timedOut);
  void release(void* handle);

  const HttpSettings settings_;
  // Guards idle_ and inFlight_; available_ is signalled whenever a handle comes back.
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<void*> idle_;
  int64_t inFlight_ = 0;
};
