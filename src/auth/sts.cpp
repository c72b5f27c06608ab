#include "auth/sts.h"

#include <fmt/format.h>

#include "auth/timestamp.h"
#include "auth/xml_leaves.h"

namespace quorlet {
namespace {

constexpr std::string_view kVersion = "2011-06-15";
constexpr std::string_view kFormType = "application/x-www-form-urlencoded; charset=utf-8";
constexpr size_t kMaxMessageBytes = 300;

void addParameter(std::string& body, std::string_view name, std::string_view value) {
  if (!body.empty()) body += '&';
  body += name;
  body += '=';
  body += formEncode(value);
}

// The service's own message, shortened, and with any secret of the request blotted out in case
// the service quotes one.
std::string safeMessage(std::string message, const std::vector<std::string_view>& secrets) {
  for (std::string_view secret : secrets) {
    if (secret.size() < 4) continue;
    for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at)) {
      message.replace(at, secret.size(), "***");
    }
  }
  for (char& c : message) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (message.size() > kMaxMessageBytes) {
    message.resize(kMaxMessageBytes);
    message += "...";
  }
  return message;
}

// The single text at `path`, or an error naming the member.
Result<std::string> onlyLeaf(const XmlLeaves& leaves, const std::string& path,
                             std::string_view member) {
  auto it = leaves.find(path);
  if (it == leaves.end()) {
    return fail(ErrorCode::InvalidInput, fmt::format("lacks Credentials/{}", member));
  }
  if (it->second.size() != 1) {
    return fail(ErrorCode::InvalidInput, fmt::format("repeats Credentials/{}", member));
  }
  if (it->second.front().empty()) {
    return fail(ErrorCode::InvalidInput, fmt::format("has an empty Credentials/{}", member));
  }
  return it->second.front();
}

Result<AwsCredentials> parseCredentials(std::string_view action, std::string_view body) {
  auto leaves = readXmlLeaves(body);
  if (!leaves) return tl::unexpected(leaves.error());
  const std::string prefix = fmt::format("{0}Response/{0}Result/Credentials/", action);
  AwsCredentials out;
  std::string* targets[] = {&out.keys.accessKeyId, &out.keys.secretAccessKey,
                            &out.keys.sessionToken};
  const std::string_view members[] = {"AccessKeyId", "SecretAccessKey", "SessionToken"};
  for (size_t i = 0; i < 3; ++i) {
    auto text = onlyLeaf(*leaves, prefix + std::string(members[i]), members[i]);
    if (!text) return tl::unexpected(text.error());
    *targets[i] = std::move(*text);
  }
  auto expiration = onlyLeaf(*leaves, prefix + "Expiration", "Expiration");
  if (!expiration) return tl::unexpected(expiration.error());
  out.expiration = parseTimestamp(*expiration);
  if (!out.expiration) {
    return fail(ErrorCode::InvalidInput,
                "has a Credentials/Expiration that is not an RFC 3339 time");
  }
  return out;
}

}  // namespace

Result<StsEndpoint> stsEndpoint(const std::string& region, const Environment& environment) {
  StsEndpoint out;
  out.signingRegion = region.empty() ? "us-east-1" : region;
  out.url = environment.valueOrEmpty("AWS_ENDPOINT_URL_STS");
  if (out.url.empty()) {
    const bool china = out.signingRegion.rfind("cn-", 0) == 0;
    out.url = fmt::format("https://sts.{}.amazonaws.com{}/", out.signingRegion, china ? ".cn" : "");
  }
  auto parsed = parseUrl(out.url);
  if (!parsed) {
    return rewrap(parsed.error(),
                  fmt::format("STS endpoint {} is unusable: {}", out.url, parsed.error().message));
  }
  out.parsed = std::move(*parsed);
  return out;
}

std::string defaultSessionName(const Clock& clock) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
  return fmt::format("quorlet-{}", seconds);
}

Result<AwsCredentials> StsClient::assumeRoleWithWebIdentity(const WebIdentityRequest& request) {
  std::string body;
  addParameter(body, "Action", "AssumeRoleWithWebIdentity");
  addParameter(body, "Version", kVersion);
  addParameter(body, "RoleArn", request.roleArn);
  addParameter(body, "RoleSessionName", request.sessionName);
  addParameter(body, "WebIdentityToken", request.token);
  if (request.durationSeconds) {
    addParameter(body, "DurationSeconds", std::to_string(*request.durationSeconds));
  }
  HttpHeaders headers = {{"Content-Type", std::string(kFormType)}};
  return call("AssumeRoleWithWebIdentity", std::move(body), std::move(headers), {request.token});
}

Result<AwsCredentials> StsClient::assumeRole(const AssumeRoleRequest& request,
                                             const Credentials& signer) {
  std::string body;
  addParameter(body, "Action", "AssumeRole");
  addParameter(body, "Version", kVersion);
  addParameter(body, "RoleArn", request.roleArn);
  addParameter(body, "RoleSessionName", request.sessionName);
  if (!request.externalId.empty()) addParameter(body, "ExternalId", request.externalId);
  if (request.durationSeconds) {
    addParameter(body, "DurationSeconds", std::to_string(*request.durationSeconds));
  }
  HttpHeaders headers = {{"Content-Type", std::string(kFormType)}};
  const std::string_view path = endpoint_.parsed.path;
  const size_t queryStart = path.find('?');
  SigningRequest signing;
  signing.method = "POST";
  signing.host = endpoint_.parsed.hostPort;
  signing.path = path.substr(0, queryStart);
  signing.query = queryStart == std::string_view::npos ? "" : path.substr(queryStart + 1);
  signing.headers = &headers;
  signing.payload = body;
  HttpHeaders signature =
      signRequest(signer, endpoint_.signingRegion, "sts", signing, clock_.wallNow());
  headers.insert(headers.end(), signature.begin(), signature.end());
  return call("AssumeRole", std::move(body), std::move(headers),
              {signer.secretAccessKey, signer.sessionToken});
}

Result<AwsCredentials> StsClient::call(std::string_view action, std::string body,
                                       HttpHeaders headers,
                                       const std::vector<std::string_view>& secrets) {
  AuthRequest request;
  request.method = "POST";
  request.url = endpoint_.url;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.connectTimeout = std::chrono::seconds(5);
  request.timeout = std::chrono::seconds(30);
  auto answer = transport_.send(request);
  if (!answer) {
    return fail(ErrorCode::Io, fmt::format("STS {} request to {} failed: {}", action,
                                           endpoint_.parsed.hostPort, answer.error()));
  }
  if (answer->status != 200) {
    auto leaves = readXmlLeaves(answer->body);
    std::string code;
    std::string message;
    if (leaves) {
      auto codeIt = leaves->find("ErrorResponse/Error/Code");
      auto messageIt = leaves->find("ErrorResponse/Error/Message");
      if (codeIt != leaves->end() && !codeIt->second.empty()) code = codeIt->second.front();
      if (messageIt != leaves->end() && !messageIt->second.empty()) {
        message = messageIt->second.front();
      }
    }
    if (code.empty()) {
      return fail(ErrorCode::Refused,
                  fmt::format("STS {} answered HTTP {}", action, answer->status));
    }
    code = safeMessage(std::move(code), secrets);
    if (message.empty()) {
      return fail(ErrorCode::Refused,
                  fmt::format("STS {} refused: {} (HTTP {})", action, code, answer->status));
    }
    return fail(ErrorCode::Refused,
                fmt::format("STS {} refused: {}: {} (HTTP {})", action, code,
                            safeMessage(std::move(message), secrets), answer->status));
  }
  auto credentials = parseCredentials(action, answer->body);
  if (!credentials) {
    return rewrap(credentials.error(),
                  fmt::format("STS {} answer {}", action, credentials.error().message));
  }
  return credentials;
}

}  // namespace quorlet
