#pragma once

// The DynamoDB client of one endpoint over HTTP: signs each request, sends it through the
// endpoint's transport, checks the answer's CRC-32 and retries failed attempts by the retry
// policy, waiting between attempts on the clock. Safe to use from many threads at once.

#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "dynamo/credentials_source.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/endpoint.h"
#include "dynamo/retry.h"
#include "dynamo/sigv4.h"
#include "http/http_transport.h"

namespace quorlet {

// True when the body's CRC-32 (IEEE) equals the decimal number in an "X-Amz-Crc32" header.
bool crc32Matches(std::string_view body, std::string_view headerValue);

struct DynamoClientSettings {
  Credentials credentials;  // signs every request unless `credentialsSource` is set
  std::string region;       // signs for "us-east-1" when empty
  std::string endpointUrl;  // the region's own address when empty
  int maxRetries = 3;
  std::shared_ptr<CredentialsSource> credentialsSource;
};

class HttpDynamoClient final : public DynamoClient {
 public:
  // `transport` and `clock` must outlive the client; `jitter` draws each retry delay's jitter.
  HttpDynamoClient(std::shared_ptr<CredentialsSource> credentials, std::string region,
                   Endpoint endpoint, HttpTransport& transport, Clock& clock, JitterSource jitter,
                   int maxRetries);

  Result<TableDescription> describeTable(const std::string& tableName) override;
  Result<ScanPage> scan(const ScanRequest& request) override;
  Result<GetItemResponse> getItem(const std::string& tableName, const AttributeMap& key) override;
  Result<std::optional<TimeToLiveDescription>> describeTimeToLive(
      const std::string& tableName) override;
  Result<std::optional<ContinuousBackupsDescription>> describeContinuousBackups(
      const std::string& tableName) override;

 private:
  struct Answer {
    long status = 0;
    std::string requestId;
    std::string body;
  };

  // One operation call: attempts and the waits between them, on the calling thread.
  Result<Answer> call(std::string_view operation, const std::string& body);
  tl::expected<Answer, AttemptError> attempt(std::string_view operation, const std::string& body);

  template <typename T>
  Result<T> decoded(const Answer& answer, Result<T> parsed);

  // A call that some endpoints do not offer: none when the endpoint says it does not know it.
  template <typename T>
  Result<std::optional<T>> optionalCall(std::string_view operation, const std::string& body,
                                        Result<T> (*parse)(std::string_view));

  const std::shared_ptr<CredentialsSource> credentials_;
  const std::string region_;
  const Endpoint endpoint_;
  HttpTransport& transport_;
  Clock& clock_;
  const JitterSource jitter_;
  const int maxRetries_;
};

// A client for the settings' endpoint; fails when the address cannot be used (see
// resolveEndpoint).
Result<std::unique_ptr<HttpDynamoClient>> makeHttpDynamoClient(
    const DynamoClientSettings& settings, HttpTransport& transport, Clock& clock,
    JitterSource jitter = randomJitter());

}  // namespace quorlet
