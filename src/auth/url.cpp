#include "auth/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>

namespace quorlet {
namespace {

std::string asciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return out;
}

}  // namespace

Result<ParsedUrl> parseUrl(std::string_view url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) {
    return fail(ErrorCode::InvalidInput, "the address has no scheme");
  }
  ParsedUrl out;
  out.scheme = asciiLower(url.substr(0, schemeEnd));
  if (out.scheme != "http" && out.scheme != "https") {
    return fail(ErrorCode::InvalidInput, "the address's scheme is neither http nor https");
  }
  std::string_view rest = url.substr(schemeEnd + 3);
  const size_t pathStart = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, pathStart);
  // A query or fragment right after the host still needs the root path in front of it.
  std::string path(1, '/');
  if (pathStart != std::string_view::npos) {
    std::string_view tail = rest.substr(pathStart);
    if (tail[0] == '/') tail.remove_prefix(1);
    path.append(tail);
  }
  out.path = std::move(path);
  if (authority.find('@') != std::string_view::npos) {
    return fail(ErrorCode::InvalidInput, "the address carries user information");
  }

  std::string_view hostPart;
  std::string_view portPart;
  bool bracketed = false;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return fail(ErrorCode::InvalidInput, "the address's IPv6 host lacks its ']'");
    }
    hostPart = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        return fail(ErrorCode::InvalidInput, "the address has text after its IPv6 host");
      }
      portPart = after.substr(1);
    }
    bracketed = true;
  } else {
    const size_t colon = authority.rfind(':');
    hostPart = authority.substr(0, colon);
    if (colon != std::string_view::npos) portPart = authority.substr(colon + 1);
  }
  if (hostPart.empty()) return fail(ErrorCode::InvalidInput, "the address has no host");
  out.host = asciiLower(hostPart);

  const std::string_view defaultPort = out.scheme == "https" ? "443" : "80";
  std::string hostHeader = bracketed ? "[" + out.host + "]" : out.host;
  if (!portPart.empty()) {
    uint32_t port = 0;
    for (char c : portPart) {
      if (c < '0' || c > '9' || port > 65535) {
        return fail(ErrorCode::InvalidInput, "the address has a bad port");
      }
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) {
      return fail(ErrorCode::InvalidInput, "the address has a bad port");
    }
    const std::string portText = std::to_string(port);
    if (portText != defaultPort) {
      hostHeader += ':';
      hostHeader += portText;
    }
  } else if (authority.size() > 0 && authority.back() == ':') {
    return fail(ErrorCode::InvalidInput, "the address has a bad port");
  }
  out.hostPort = std::move(hostHeader);
  return out;
}

bool isLocalHost(std::string_view host) {
  if (host == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    const uint32_t address = ntohl(v4.s_addr);
    return (address >> 24) == 127 || (address >> 16) == ((169u << 8) | 254u);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static const in6_addr kEksPodIdentity = [] {
      in6_addr a{};
      inet_pton(AF_INET6, "fd00:ec2::23", &a);
      return a;
    }();
    const unsigned char* b = v6.s6_addr;
    const bool linkLocal = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    return IN6_IS_ADDR_LOOPBACK(&v6) || linkLocal || std::equal(b, b + 16, kEksPodIdentity.s6_addr);
  }
  return false;
}

std::string formEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace quorlet
