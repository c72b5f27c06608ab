#pragma once

// One side's DynamoDB client as a run makes it: over a connection pool of the side's own, with the
// side's credentials and limits and the run's retries. quorlet and quorlet-plan make their clients
// here, so that both reach a table the same way.

#include <memory>
#include <string_view>

#include "common/clock.h"
#include "common/environment.h"
#include "common/error.h"
#include "config/settings.h"
#include "dynamo/http_dynamo_client.h"
#include "http/curl_transport.h"

namespace quorlet {

// The connection pool of one side.
CurlSettings curlSettings(const EndpointSettings& endpoint);

// The client of one side, over `transport`, which must outlive it; `side` ("source", "target")
// names it in the log. A side on the default credential chain gets its first credentials here,
// reading `environment`, so that a chain without any fails before any table is described.
Result<std::unique_ptr<HttpDynamoClient>> makeClient(std::string_view side,
                                                     const EndpointSettings& endpoint,
                                                     const Settings& runSettings,
                                                     CurlTransport& transport,
                                                     const Environment& environment, Clock& clock);

}  // namespace quorlet
