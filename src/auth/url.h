#pragma once

// The little URL handling the credential providers need: taking apart the endpoint addresses they
// are given, and encoding STS form parameters.

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorlet {

struct ParsedUrl {
  std::string scheme;    // "http" or "https", lower case
  std::string host;      // lower case; IPv6 literals without brackets
  std::string hostPort;  // the Host header: host (bracketed for IPv6), ":port" when not default
  std::string path;      // "/" when the address names none; the query string stays on it
};

// Accepts only absolute http and https addresses with a host and, if any, a valid port. The error
// names what is wrong but not the address itself (it may carry a credential path).
Result<ParsedUrl> parseUrl(std::string_view url);

// Whether plain HTTP to this host stays on the machine or its link: loopback (127.0.0.0/8, ::1,
// "localhost") or link-local (169.254.0.0/16, fe80::/10) addresses, and the EKS pod identity
// agent's fd00:ec2::23. Host names other than "localhost" are not resolved and do not qualify.
bool isLocalHost(std::string_view host);

// application/x-www-form-urlencoded value: every byte but the unreserved ones as %XX.
std::string formEncode(std::string_view value);

}  // namespace quorlet
