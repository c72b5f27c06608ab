#pragma once

// HTTP exchanges, behind an interface: the DynamoDB client (and anything else that speaks HTTP to
// a service) sends requests through it, and tests script its answers.

#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace quorlet {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "POST";  // "GET", "PUT", "POST"...
  std::string url;
  HttpHeaders headers;  // sent as given, in this order
  std::string body;     // sent unless the method is GET
};

struct HttpResponse {
  long status = 0;
  std::string reason;   // the status line's reason phrase, e.g. "Service Unavailable"
  HttpHeaders headers;  // names as sent; the headers of the final answer only
  std::string body;

  // The first header with this name, compared without regard to case; null when absent.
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

// Receives the outcome of one request.
using HttpDone = std::function<void(HttpResult)>;

// Implementations must be safe to call from many threads at once.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Starts one request and returns without waiting for it. `done` is called exactly once with
  // the answer or the failure: on the transport's own thread, or on the caller's before this
  // returns (a transport that answers at once, as test fakes do). `done` must not block: it may
  // run on the thread that drives every other request.
  virtual void sendAsync(HttpRequest request, HttpDone done) = 0;

  // Sends one request and waits for its whole answer, for callers that may block. Never call it
  // from inside a `done`: the transport's thread would wait for itself.
  HttpResult send(HttpRequest request);
};

}  // namespace quorlet
