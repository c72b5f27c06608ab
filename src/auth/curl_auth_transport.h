#pragma once

// The credential providers' HTTP exchanges over the project's libcurl transport. A CurlTransport
// takes its time limits as settings, so each distinct pair of limits (STS, the container
// endpoint and instance metadata each ask for their own) gets a transport of its own, made when
// first needed and kept for reuse of its connection. TLS certificates are always verified and no
// proxy is used. Safe to call from many threads at once.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "auth/transport.h"
#include "common/thread_annotations.h"
#include "http/curl_transport.h"

namespace quorlet {

class CurlAuthTransport final : public AuthTransport {
 public:
  AuthTransportResult send(const AuthRequest& request) override;

 private:
  CurlTransport& transportFor(std::chrono::milliseconds connectTimeout,
                              std::chrono::milliseconds timeout);

  // Guards the map, not the transports, which are safe to share once made.
  Mutex mutex_;
  std::map<std::pair<int64_t, int64_t>, std::unique_ptr<CurlTransport>> transports_
      QUORLET_GUARDED_BY(mutex_);
};

}  // namespace quorlet
