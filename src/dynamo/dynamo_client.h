#pragma once

// The DynamoDB client of one endpoint: signs each request, sends it through the endpoint's HTTP
// pool, checks the answer's CRC-32 and retries failed attempts by the retry policy.

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "dynamo/client.h"
#include "dynamo/endpoint.h"
#include "dynamo/http_client.h"
#include "dynamo/retry.h"
#include "dynamo/sigv4.h"

// True when the body's CRC-32 (IEEE) equals the decimal number in an "X-Amz-Crc32" header.
bool crc32Matches(std::string_view body, std::string_view headerValue);

class DynamoDbClient final : public DynamoClient {
 public:
  DynamoDbClient(Credentials credentials, std::string region, Endpoint endpoint,
                 std::shared_ptr<HttpClient> http, int maxRetries);

  Result<TableDescription> DescribeTable(const std::string& tableName) override;
  Result<ScanPage> Scan(const ScanRequest& request) override;
  Result<GetItemResponse> GetItem(const std::string& tableName, const AttributeMap& key) override;

 private:
  struct Answer {
    long status = 0;
    std::string requestId;
    std::string body;
  };

  // One operation call: attempts and the waits between them, on the calling thread.
  Result<Answer> call(std::string_view operation, const std::string& body);
  tl::expected<Answer, AttemptError> attempt(std::string_view operation, const std::string& body);
  double jitterUnit();

  template <typename T>
  Result<T> decoded(const Answer& answer, Result<T> parsed);

  const Credentials credentials_;
  const std::string region_;
  const Endpoint endpoint_;
  const std::shared_ptr<HttpClient> http_;
  const int maxRetries_;
  // Guards random_, the only mutable state of the client; every thread's retries draw from it.
  std::mutex randomMutex_;
  std::mt19937_64 random_;
};
