/*
 * Looks up response headers by name and gives callback-driven transports a blocking call.
 */
#include "http/http_transport.h"

#include <algorithm>
#include <cctype>
#include <future>

namespace quorlet {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for a negative char, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

HttpResult HttpTransport::send(HttpRequest request) {
  std::promise<HttpResult> answered;
  std::future<HttpResult> answer = answered.get_future();
  // The lambda borrows this frame's promise, so get() below must wait for it; an answer given
  // inside sendAsync is simply ready by then.
  sendAsync(std::move(request),
            [&answered](HttpResult result) { answered.set_value(std::move(result)); });
  return answer.get();
}

}  // namespace quorlet
