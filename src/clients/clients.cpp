#include "clients/clients.h"

#include <fmt/format.h>

#include "auth/default_chain.h"
#include "dynamo/endpoint.h"
#include "log/log.h"
#include "planner/plan_builder.h"

namespace quorlet {
namespace {

DynamoClientSettings clientSettings(const EndpointSettings& endpoint, const Settings& settings) {
  DynamoClientSettings client;
  client.credentials = {endpoint.accessKeyId, endpoint.secretAccessKey, endpoint.sessionToken};
  client.region = endpoint.region;
  client.endpointUrl = endpoint.endpointUrl;
  client.maxRetries = static_cast<int>(settings.maxRetries);
  client.adaptiveRate = settings.adaptiveRate;
  client.consumedCapacity = countsReadUnits(settings);
  client.maxReadUnits = endpoint.maxReadUnits;
  return client;
}

}  // namespace

CurlSettings curlSettings(const EndpointSettings& endpoint) {
  CurlSettings settings;
  settings.insecureSkipVerify = endpoint.insecureSkipVerify;
  settings.maxConnections = endpoint.maxConnections;
  settings.requestTimeoutMs = endpoint.requestTimeoutMs;
  settings.connectTimeoutMs = endpoint.connectTimeoutMs;
  settings.ioThreads = static_cast<int>(endpoint.ioThreads);
  return settings;
}

Result<std::unique_ptr<HttpDynamoClient>> makeClient(std::string_view side,
                                                     const EndpointSettings& endpoint,
                                                     const Settings& runSettings,
                                                     CurlTransport& transport,
                                                     const Environment& environment, Clock& clock) {
  DynamoClientSettings settings = clientSettings(endpoint, runSettings);
  std::shared_ptr<CachingCredentialsProvider> chain;
  if (endpoint.credentialSource == CredentialSource::DefaultChain) {
    chain = makeDefaultChainSource({endpoint.profile, endpoint.region}, environment, clock);
    settings.credentialsSource = chain;
  }
  auto client = makeHttpDynamoClient(settings, transport, transport, clock);
  if (!client || !chain) return client;
  auto first = chain->get();
  if (!first) return tl::unexpected(first.error());
  logging::info("{} credentials from the default chain: {}", side, (*first)->provider);
  return client;
}

tl::unexpected<Error> sessionFailure(std::string_view side, const Error& error) {
  return rewrap(error, fmt::format("create {} dynamodb session failed[{}]", side, error.message));
}

Status checkEndpoints(const Settings& settings) {
  for (const auto& [side, endpoint] :
       {std::pair{"source", &settings.source}, std::pair{"target", &settings.target}}) {
    auto resolved = resolveEndpoint(endpoint->endpointUrl, effectiveRegion(endpoint->region));
    if (!resolved) return sessionFailure(side, resolved.error());
  }
  return {};
}

Result<CheckClients> makeClients(const Settings& settings, const Environment& environment,
                                 Clock& clock) {
  CheckClients clients;
  clients.sourceTransport = std::make_unique<CurlTransport>(curlSettings(settings.source));
  if (Status started = clients.sourceTransport->started(); !started) {
    return sessionFailure("source", started.error());
  }
  auto source =
      makeClient("source", settings.source, settings, *clients.sourceTransport, environment, clock);
  if (!source) return sessionFailure("source", source.error());
  clients.source = std::move(*source);
  clients.targetTransport = std::make_unique<CurlTransport>(curlSettings(settings.target));
  if (Status started = clients.targetTransport->started(); !started) {
    return sessionFailure("target", started.error());
  }
  auto target =
      makeClient("target", settings.target, settings, *clients.targetTransport, environment, clock);
  if (!target) return sessionFailure("target", target.error());
  clients.target = std::move(*target);
  return clients;
}

}  // namespace quorlet
