/*
 * Gets credentials with one HTTP GET to the container endpoint that the environment names. fetch()
 * chooses the address, checks it, finds the optional authorization token, sends the request and
 * parses the JSON answer. Only when neither address variable is set does it report that it does
 * not apply, which lets a chain move on; every later problem is a failure, which stops the chain.
 */
#include <fmt/format.h>

#include "auth/json_credentials.h"
#include "auth/providers.h"
#include "auth/read_file.h"
#include "auth/url.h"

namespace quorlet {
namespace {

constexpr std::string_view kContainerName = "container credentials";

}  // namespace

ProviderResult ContainerProvider::fetch() {
  const std::string relative = environment_.valueOrEmpty("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  const std::string full = environment_.valueOrEmpty("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  if (relative.empty() && full.empty()) return notApplicable("container endpoint not set");

  AuthRequest request;
  request.method = "GET";
  // The relative address wins when both variables are set, and the full one is then ignored.
  if (!relative.empty()) {
    // The value is appended directly to kEcsHost, so its leading slash is what separates the path
    // from the host.
    if (relative[0] != '/') {
      return providerFailed(fmt::format(
          "{}: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI does not start with '/'", kContainerName));
    }
    request.url = std::string(kEcsHost) + relative;
  } else {
    request.url = full;
  }
  // The path of the address can itself be a capability (ECS puts a random id there), so only the
  // host ever appears in a message.
  auto url = parseUrl(request.url);
  if (!url) {
    return providerFailed(fmt::format("{}: AWS_CONTAINER_CREDENTIALS_FULL_URI is unusable: {}",
                                      kContainerName, url.error().message));
  }
  // Over plain http the token and the returned keys would cross the network unencrypted, so it is
  // accepted only for hosts that isLocalHost() recognises. With https, any host is allowed.
  if (url->scheme == "http" && !isLocalHost(url->host)) {
    return providerFailed(
        fmt::format("{}: AWS_CONTAINER_CREDENTIALS_FULL_URI uses plain http to {}, which is "
                    "neither a loopback nor a link-local address; use https",
                    kContainerName, url->host));
  }

  std::string token;
  // The file takes precedence over the token variable and is read again on each fetch, so a
  // replaced token is picked up at the next renewal. An unreadable or empty file fails the fetch;
  // it does not fall back to the variable.
  const std::string tokenFile = environment_.valueOrEmpty("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
  if (!tokenFile.empty()) {
    auto content = readWholeFile(tokenFile);
    if (!content)
      return providerFailed(fmt::format("{}: {}", kContainerName, content.error().message));
    token = std::string(trimBlanks(*content));
    if (token.empty()) {
      return providerFailed(
          fmt::format("{}: authorization token file {} is empty", kContainerName, tokenFile));
    }
  } else {
    token = std::string(trimBlanks(environment_.valueOrEmpty("AWS_CONTAINER_AUTHORIZATION_TOKEN")));
  }
  // Checked after trimming, so this concerns breaks that remain in the token. In an HTTP/1.1
  // request a line break would end the Authorization header early.
  if (token.find_first_of("\r\n") != std::string::npos) {
    return providerFailed(
        fmt::format("{}: the authorization token holds a line break", kContainerName));
  }
  // Without a token the request goes out with no Authorization header at all, rather than an empty
  // one.
  if (!token.empty()) request.headers.emplace_back("Authorization", std::move(token));
  request.headers.emplace_back("Accept", "application/json");
  request.connectTimeout = std::chrono::seconds(2);
  request.timeout = std::chrono::seconds(5);

  auto answer = services_.transport.send(request);
  if (!answer) {
    return providerFailed(
        fmt::format("{}: request to {} failed: {}", kContainerName, url->hostPort, answer.error()));
  }
  if (answer->status != 200) {
    return providerFailed(
        fmt::format("{}: {} answered HTTP {}", kContainerName, url->hostPort, answer->status));
  }
  auto credentials = parseJsonCredentials(answer->body, JsonCredentialsShape{});
  if (!credentials) {
    return providerFailed(
        fmt::format("{}: the answer {}", kContainerName, credentials.error().message));
  }
  return std::move(*credentials);
}

}  // namespace quorlet
