#pragma once

// The one HTTP exchange the credential providers need: STS, the container endpoint and instance
// metadata. Deliberately small so that any HTTP client can stand behind it (the run uses
// CurlAuthTransport, over the project's HTTP transport). Unlike HttpTransport's, its requests
// carry their own time limits: each provider has its own.

#include <chrono>
#include <string>
#include <tl/expected.hpp>

#include "http/http_transport.h"

namespace quorlet {

struct AuthRequest {
  std::string method;   // "GET", "PUT" or "POST"
  std::string url;      // absolute: scheme, host, optional port, path
  HttpHeaders headers;  // sent as given, in this order
  std::string body;
  std::chrono::milliseconds connectTimeout{2000};
  std::chrono::milliseconds timeout{10000};  // for the whole exchange, connecting included
};

struct AuthResponse {
  long status = 0;
  HttpHeaders headers;
  std::string body;
};

// A failed exchange (no answer: refused, unreachable, timed out...). The text says why; it must
// not repeat request headers or bodies, which may hold tokens.
using AuthTransportResult = tl::expected<AuthResponse, std::string>;

// Implementations must allow calls from any thread; the providers make one call at a time.
class AuthTransport {
 public:
  virtual ~AuthTransport() = default;
  virtual AuthTransportResult send(const AuthRequest& request) = 0;
};

}  // namespace quorlet
