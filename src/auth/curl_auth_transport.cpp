#include "auth/curl_auth_transport.h"

namespace quorlet {

CurlTransport& CurlAuthTransport::transportFor(std::chrono::milliseconds connectTimeout,
                                               std::chrono::milliseconds timeout) {
  const std::pair<int64_t, int64_t> limits(connectTimeout.count(), timeout.count());
  MutexLock lock(mutex_);
  std::unique_ptr<CurlTransport>& transport = transports_[limits];
  if (!transport) {
    CurlSettings settings;
    // The providers make one call at a time.
    settings.maxConnections = 1;
    settings.connectTimeoutMs = limits.first;
    settings.requestTimeoutMs = limits.second;
    transport = std::make_unique<CurlTransport>(settings);
  }
  return *transport;
}

AuthTransportResult CurlAuthTransport::send(const AuthRequest& request) {
  HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  http.headers = request.headers;
  http.body = request.body;
  HttpResult answer = transportFor(request.connectTimeout, request.timeout).send(http);
  // libcurl's texts name the host and port at most, never the path, a header or the body.
  if (!answer) return tl::unexpected(std::move(answer.error().text));
  return AuthResponse{answer->status, std::move(answer->headers), std::move(answer->body)};
}

}  // namespace quorlet
