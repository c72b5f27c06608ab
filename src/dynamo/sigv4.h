#pragma once

// AWS Signature Version 4 for one HTTP request.

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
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

// The signing key of one day, region, service and secret: four HMACs that every request of a day
// would repeat, so a client keeps the last one. Thread-safe. The secret and the key it holds are
// wiped when replaced and when the cache goes.
class SigningKeyCache {
 public:
  using Key = std::array<unsigned char, 32>;

  SigningKeyCache() = default;
  ~SigningKeyCache();
  SigningKeyCache(const SigningKeyCache&) = delete;
  SigningKeyCache& operator=(const SigningKeyCache&) = delete;

  // `day` is "YYYYMMDD".
  Key keyFor(std::string_view secretAccessKey, std::string_view day, std::string_view region,
             std::string_view service);

 private:
  Mutex mutex_;
  bool filled_ QUORLET_GUARDED_BY(mutex_) = false;
  std::string secret_ QUORLET_GUARDED_BY(mutex_);
  std::string day_ QUORLET_GUARDED_BY(mutex_);
  std::string region_ QUORLET_GUARDED_BY(mutex_);
  std::string service_ QUORLET_GUARDED_BY(mutex_);
  Key key_ QUORLET_GUARDED_BY(mutex_) = {};
};

// Returns the headers to add to the request, in this order: "X-Amz-Date", then
// "X-Amz-Security-Token" when the session token is not empty, then "Authorization".
// The signed headers are host, x-amz-date, x-amz-security-token (when sent) and `headers`.
// `keys`, when given, saves deriving the signing key again for every request.
HttpHeaders signRequest(const Credentials& credentials, std::string_view region,
                        std::string_view service, const SigningRequest& request,
                        std::chrono::system_clock::time_point now, SigningKeyCache* keys = nullptr);

}  // namespace quorlet
