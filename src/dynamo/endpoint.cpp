#include "dynamo/endpoint.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace quorlet {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Host names reach a request line and a signature; anything that could split or bend either is
// refused here rather than turning into a confusing failure on the first request.
bool plainHostText(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '/' && c != '?' && c != '#' && c != '@' && c != '\\' &&
           c != '[' && c != ']';
  });
}

}  // namespace

std::string effectiveRegion(std::string_view region) {
  return region.empty() ? std::string("us-east-1") : std::string(region);
}

std::string withDefaultScheme(std::string_view endpointUrl) {
  if (endpointUrl.empty()) return {};
  const auto sep = endpointUrl.find("://");
  const bool hasScheme = sep != std::string_view::npos && sep > 0 &&
                         endpointUrl.substr(0, sep).find(':') == std::string_view::npos;
  if (hasScheme) return std::string(endpointUrl);
  return "https://" + std::string(endpointUrl);
}

std::string regionEndpoint(std::string_view region) {
  std::string_view suffix = ".amazonaws.com";
  if (startsWith(region, "cn-")) {
    suffix = ".amazonaws.com.cn";
  } else if (startsWith(region, "us-isob-")) {
    suffix = ".sc2s.sgov.gov";
  } else if (startsWith(region, "us-iso-")) {
    suffix = ".c2s.ic.gov";
  }
  return fmt::format("https://dynamodb.{}{}", region, suffix);
}

namespace {

// The address as error texts show it: without user information, which may hold a password, and
// without a query or fragment, which may hold a token.
std::string redactedUrl(std::string_view url) {
  std::string shown(url);
  // A password may itself hold "/", "?" or "#", so everything up to the last "@" goes.
  if (const auto sep = shown.find("://"); sep != std::string::npos) {
    if (const auto at = shown.rfind('@'); at != std::string::npos && at > sep) {
      shown.erase(sep + 3, at + 1 - (sep + 3));
    }
  }
  shown.resize(std::min(shown.size(), shown.find_first_of("?#")));
  return shown;
}

}  // namespace

Result<Endpoint> resolveEndpoint(std::string_view endpointUrl, std::string_view region) {
  const std::string url = endpointUrl.empty() ? regionEndpoint(effectiveRegion(region))
                                              : withDefaultScheme(endpointUrl);
  const std::string shown = redactedUrl(url);
  const auto bad = [&](std::string_view why) {
    return fail(ErrorCode::InvalidInput, fmt::format("invalid endpoint [{}]: {}", shown, why));
  };

  const auto sep = url.find("://");
  Endpoint endpoint;
  endpoint.scheme = lower(std::string_view(url).substr(0, sep));
  if (endpoint.scheme != "http" && endpoint.scheme != "https") {
    return bad("the scheme must be http or https");
  }
  std::string_view rest = std::string_view(url).substr(sep + 3);
  const auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (!tail.empty() && tail.front() != '/') return bad("a query or fragment is not allowed");
  if (tail.find_first_of("?# \t\r\n") != std::string_view::npos) {
    return bad("a query or fragment is not allowed");
  }
  if (authority.rfind('@') != std::string_view::npos) return bad("user information is not allowed");

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("unexpected text after the IPv6 address");
      port = after.substr(1);
      if (port.empty()) return bad("empty port");
    }
    if (host.empty() ||
        host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return bad("bad IPv6 address");
    }
  } else {
    const auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (host.empty()) return bad("no host");
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return bad("empty port");
    }
    if (!plainHostText(host) || host.find(':') != std::string_view::npos) return bad("bad host");
  }
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535 || std::stoi(std::string(port)) == 0) {
      return bad("bad port");
    }
  }

  endpoint.host = std::string(host);
  const bool ipv6 = !authority.empty() && authority.front() == '[';
  const std::string hostText = ipv6 ? fmt::format("[{}]", endpoint.host) : endpoint.host;
  const std::string_view defaultPort = endpoint.scheme == "https" ? "443" : "80";
  endpoint.hostPort = hostText;
  const int portNumber = port.empty() ? 0 : std::stoi(std::string(port));
  if (portNumber != 0 && portNumber != std::stoi(std::string(defaultPort))) {
    endpoint.hostPort = fmt::format("{}:{}", hostText, portNumber);
  }
  endpoint.path = tail.empty() ? std::string("/") : std::string(tail);
  endpoint.url =
      portNumber == 0
          ? fmt::format("{}://{}{}", endpoint.scheme, hostText, endpoint.path)
          : fmt::format("{}://{}:{}{}", endpoint.scheme, hostText, portNumber, endpoint.path);
  return endpoint;
}

}  // namespace quorlet
