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

// Whether each side's endpoint (its endpoint_url, or its region's address) can be used, the
// source first; the error reads as when the run builds that side's client ("create source
// dynamodb session failed[...]"). Touches nothing: the driver asks before it prepares the output
// directory, so that a run refused for its address leaves the last report where it is.
Status checkEndpoints(const Settings& settings);

// "create source dynamodb session failed[...]": a side whose client cannot be made, keeping the
// error's code.
tl::unexpected<Error> sessionFailure(std::string_view side, const Error& error);

// Both sides' clients of a check, each over a connection pool of its own. Declared so that each
// client goes before its pool, the target's first.
struct CheckClients {
  std::unique_ptr<CurlTransport> sourceTransport;
  std::unique_ptr<HttpDynamoClient> source;
  std::unique_ptr<CurlTransport> targetTransport;
  std::unique_ptr<HttpDynamoClient> target;
};

// The source's pool and client, then the target's, as makeClient makes them; the first that
// cannot be made is the error, worded by sessionFailure.
Result<CheckClients> makeClients(const Settings& settings, const Environment& environment,
                                 Clock& clock);

}  // namespace quorlet
