#pragma once

// AWS Signature Version 4 for one HTTP request.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_transport.h"

namespace quorlet {

struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // may be empty: then no X-Amz-Security-Token header
};

struct SigningRequest {
  std::string_view method;  // "POST"
  std::string_view host;    // the Host header's value: host, plus ":port" when not the default
  std::string_view path;    // "/" for DynamoDB
  std::string_view query;   // canonical query string, "" for DynamoDB
  const HttpHeaders* headers = nullptr;  // further headers to sign (content-type, x-amz-target...)
  std::string_view payload;
};

// Returns the headers to add to the request, in this order: "X-Amz-Date", then
// "X-Amz-Security-Token" when the session token is not empty, then "Authorization".
// The signed headers are host, x-amz-date, x-amz-security-token (when sent) and `headers`.
HttpHeaders signRequest(const Credentials& credentials, std::string_view region,
                        std::string_view service, const SigningRequest& request,
                        std::chrono::system_clock::time_point now);

}  // namespace quorlet
