#pragma once

// Where one DynamoDB client sends its requests: the configured address, or the region's own.

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorlet {

struct Endpoint {
  std::string scheme;    // "http" or "https", lower case
  std::string host;      // without brackets for IPv6 literals
  std::string hostPort;  // the Host header: host, plus ":port" when the port is not the default
  std::string path;      // "/" unless the address names another path
  std::string url;       // what the HTTP client connects to
};

// The region a client signs for: the configured one, or "us-east-1" when empty.
std::string effectiveRegion(std::string_view region);

// The configured address as it will be used: "https://" is put in front when it does not begin
// with a scheme (one or more characters other than a colon, then "://"). Empty stays empty.
std::string withDefaultScheme(std::string_view endpointUrl);

// The published DynamoDB address of a region, over HTTPS.
std::string regionEndpoint(std::string_view region);

// The endpoint of a client: `endpointUrl` when not empty (with the default scheme), otherwise the
// region's address. Fails on an address the client cannot use (a scheme other than http or
// https, no host, a bad port).
Result<Endpoint> resolveEndpoint(std::string_view endpointUrl, std::string_view region);

}  // namespace quorlet
