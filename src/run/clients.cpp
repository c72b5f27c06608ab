#include "run/clients.h"

#include "auth/default_chain.h"
#include "log/log.h"
#include "run/plan_builder.h"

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
  settings.noConsumedCapacity = [side = std::string(side),
                                 paced = endpoint.maxReadUnits > 0](const std::string& url) {
    logging::warning(
        "{} endpoint[{}] reports no consumed capacity: its read units are counted as 0{}", side,
        url,
        paced ? ", and max_read_units paces its reads by what DynamoDB's rules charge for the "
                "items they return"
              : "");
  };
  std::shared_ptr<CachingCredentialsProvider> chain;
  if (endpoint.credentialSource == CredentialSource::DefaultChain) {
    chain = makeDefaultChainSource({endpoint.profile, endpoint.region}, environment, clock);
    settings.credentialsSource = chain;
  }
  auto client = makeHttpDynamoClient(settings, transport, transport, clock);
  if (!client || !chain) return client;
  auto first = chain->get();
  if (!first) return fail(first.error().message);
  logging::info("{} credentials from the default chain: {}", side, (*first)->provider);
  return client;
}

}  // namespace quorlet
