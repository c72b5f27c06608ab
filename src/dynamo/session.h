#pragma once

// Building the HTTP client and the DynamoDB client of one endpoint.

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "dynamo/client.h"

class HttpClient;  // dynamo/http_client.h

// A pool of connections to one endpoint, tuned from that endpoint's settings.
std::shared_ptr<HttpClient> buildHTTPClient(bool insecureSkipVerify, int64_t maxConnections,
                                            int64_t requestTimeoutMs, int64_t connectTimeoutMs);

// A DynamoDB client with fixed credentials, the region ("us-east-1" when empty), the endpoint
// (the region's own when empty) and the retry limit.
Result<std::shared_ptr<DynamoClient>> buildSession(const std::string& accessKeyId,
                                                   const std::string& secretAccessKey,
                                                   const std::string& sessionToken,
                                                   const std::string& region,
                                                   std::shared_ptr<HttpClient> httpClient,
                                                   const std::string& endpoint, int maxRetries);
