#include "dynamo/session.h"

#include "dynamo/dynamo_client.h"
#include "dynamo/endpoint.h"
#include "dynamo/http_client.h"

std::shared_ptr<HttpClient> buildHTTPClient(bool insecureSkipVerify, int64_t maxConnections,
                                            int64_t requestTimeoutMs, int64_t connectTimeoutMs) {
  HttpSettings settings;
  settings.insecureSkipVerify = insecureSkipVerify;
  settings.maxConnections = maxConnections;
  settings.requestTimeoutMs = requestTimeoutMs;
  settings.connectTimeoutMs = connectTimeoutMs;
  return std::make_shared<HttpClient>(settings);
}

Result<std::shared_ptr<DynamoClient>> buildSession(const std::string& accessKeyId,
                                                   const std::string& secretAccessKey,
                                                   const std::string& sessionToken,
                                                   const std::string& region,
                                                   std::shared_ptr<HttpClient> httpClient,
                                                   const std::string& endpoint, int maxRetries) {
  if (!httpClient) return fail("no HTTP client for the DynamoDB client");
  const std::string signingRegion = effectiveRegion(region);
  auto resolved = resolveEndpoint(endpoint, signingRegion);
  if (!resolved) return tl::unexpected(std::move(resolved.error()));
  Credentials credentials{accessKeyId, secretAccessKey, sessionToken};
  return std::shared_ptr<DynamoClient>(
      std::make_shared<DynamoDbClient>(std::move(credentials), signingRegion, std::move(*resolved),
                                       std::move(httpClient), maxRetries));
}
