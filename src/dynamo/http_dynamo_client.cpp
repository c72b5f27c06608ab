#include "dynamo/http_dynamo_client.h"

#include <fmt/format.h>
#include <zlib.h>

#include <chrono>

#include "dynamo/wire_json.h"

namespace quorlet {
namespace {

constexpr std::string_view kTargetPrefix = "DynamoDB_20120810.";

bool onlyBlanks(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string requestIdOf(const HttpResponse& response) {
  if (const auto* id = response.header("x-amzn-RequestId")) return *id;
  if (const auto* id = response.header("x-amz-request-id")) return *id;
  return {};
}

}  // namespace

bool crc32Matches(std::string_view body, std::string_view headerValue) {
  if (headerValue.empty() || headerValue.size() > 10 ||
      headerValue.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const unsigned long long expected = std::stoull(std::string(headerValue));
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most uInt bytes at a time.
  while (!body.empty()) {
    const auto chunk = static_cast<uInt>(std::min<size_t>(body.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), chunk);
    body.remove_prefix(chunk);
  }
  return static_cast<unsigned long long>(crc) == expected;
}

HttpDynamoClient::HttpDynamoClient(std::shared_ptr<CredentialsSource> credentials,
                                   std::string region, Endpoint endpoint, HttpTransport& transport,
                                   Clock& clock, JitterSource jitter, int maxRetries)
    : credentials_(std::move(credentials)),
      region_(std::move(region)),
      endpoint_(std::move(endpoint)),
      transport_(transport),
      clock_(clock),
      jitter_(std::move(jitter)),
      maxRetries_(maxRetries < 0 ? 0 : maxRetries) {}

tl::expected<HttpDynamoClient::Answer, AttemptError> HttpDynamoClient::attempt(
    std::string_view operation, const std::string& body) {
  const HttpHeaders signedHeaders = {
      {"Content-Type", "application/x-amz-json-1.0"},
      {"X-Amz-Target", std::string(kTargetPrefix) + std::string(operation)},
  };
  SigningRequest signing;
  signing.method = "POST";
  signing.host = endpoint_.hostPort;
  signing.path = endpoint_.path;
  signing.query = "";
  signing.headers = &signedHeaders;
  signing.payload = body;
  auto credentials = credentials_->current();
  if (!credentials) {
    AttemptError error;
    error.code = "CredentialsError";
    error.message = "no valid credentials";
    error.cause = std::move(credentials.error().message);
    return tl::unexpected(std::move(error));
  }
  // Signed afresh for every attempt: a retry after "RequestExpired" carries a new date.
  const HttpHeaders signature =
      signRequest(**credentials, region_, "dynamodb", signing, std::chrono::system_clock::now());

  HttpRequest request;
  request.url = endpoint_.url;
  request.body = body;
  request.headers.emplace_back("Host", endpoint_.hostPort);
  for (const auto& header : signedHeaders) request.headers.push_back(header);
  request.headers.emplace_back("Accept-Encoding", "identity");
  for (const auto& header : signature) request.headers.push_back(header);

  HttpResult result = transport_.send(request);
  if (!result) {
    HttpFailure& failure = result.error();
    AttemptError error;
    error.cause = std::move(failure.text);
    error.transientCause = failure.transient;
    if (failure.status > 0) {
      // The service answered but the answer broke off: a failure to read it, not to send.
      HttpResponse partial;
      partial.headers = std::move(failure.headers);
      error.code = "SerializationError";
      error.message = "failed reading response";
      error.status = failure.status;
      error.requestId = requestIdOf(partial);
    } else {
      error.code = "RequestError";
      error.message = "send request failed";
    }
    return tl::unexpected(std::move(error));
  }

  const HttpResponse& response = *result;
  Answer answer{response.status, requestIdOf(response), std::move(result->body)};
  const auto withStatus = [&](std::string code, std::string message) {
    AttemptError error;
    error.code = std::move(code);
    error.message = std::move(message);
    error.status = answer.status;
    error.requestId = answer.requestId;
    if (const auto* retryAfter = response.header("Retry-After")) error.retryAfter = *retryAfter;
    return error;
  };

  if (const auto* crc = response.header("X-Amz-Crc32")) {
    if (!crc32Matches(answer.body, *crc)) {
      return tl::unexpected(withStatus("CRC32CheckFailed", "CRC32 integrity check failed"));
    }
  }
  if (answer.status >= 200 && answer.status < 300) return answer;

  if (onlyBlanks(answer.body)) {
    std::string statusText = std::to_string(answer.status);
    if (!response.reason.empty()) statusText += " " + response.reason;
    return tl::unexpected(withStatus("SerializationError", std::move(statusText)));
  }
  ServiceErrorBody serviceError = parseErrorBody(answer.body);
  if (serviceError.code.empty()) {
    return tl::unexpected(withStatus("SerializationError", "failed decoding error response"));
  }
  return tl::unexpected(withStatus(std::move(serviceError.code), std::move(serviceError.message)));
}

Result<HttpDynamoClient::Answer> HttpDynamoClient::call(std::string_view operation,
                                                        const std::string& body) {
  for (int retries = 0;; ++retries) {
    auto outcome = attempt(operation, body);
    if (outcome) return std::move(*outcome);
    const AttemptError& error = outcome.error();
    const RetryClass retryClass = classify(error);
    if (retryClass == RetryClass::None || retries >= maxRetries_) return fail(errorText(error));
    clock_.sleepFor(std::chrono::duration_cast<Clock::Duration>(
        retryDelay(retries, retryClass, jitter_(), retryAfterSeconds(error, retryClass))));
  }
}

template <typename T>
Result<T> HttpDynamoClient::decoded(const Answer& answer, Result<T> parsed) {
  if (parsed) return parsed;
  AttemptError error;
  error.code = "SerializationError";
  error.message = "failed decoding response";
  error.status = answer.status;
  error.requestId = answer.requestId;
  error.cause = parsed.error().message;
  return fail(errorText(error));
}

Result<TableDescription> HttpDynamoClient::describeTable(const std::string& tableName) {
  auto answer = call("DescribeTable", encodeDescribeTableRequest(tableName));
  if (!answer) return tl::unexpected(std::move(answer.error()));
  return decoded(*answer, parseDescribeTableResponse(answer->body));
}

Result<ScanPage> HttpDynamoClient::scan(const ScanRequest& request) {
  auto answer = call("Scan", encodeScanRequest(request));
  if (!answer) return tl::unexpected(std::move(answer.error()));
  return decoded(*answer, parseScanResponse(answer->body));
}

Result<GetItemResponse> HttpDynamoClient::getItem(const std::string& tableName,
                                                  const AttributeMap& key) {
  auto answer = call("GetItem", encodeGetItemRequest(tableName, key));
  if (!answer) return tl::unexpected(std::move(answer.error()));
  return decoded(*answer, parseGetItemResponse(answer->body));
}

template <typename T>
Result<std::optional<T>> HttpDynamoClient::optionalCall(std::string_view operation,
                                                        const std::string& body,
                                                        Result<T> (*parse)(std::string_view)) {
  auto answer = call(operation, body);
  if (!answer) {
    // The error text opens with the service's error code (see errorText).
    if (answer.error().message.starts_with("UnknownOperationException: ")) return std::nullopt;
    return tl::unexpected(std::move(answer.error()));
  }
  auto parsed = decoded(*answer, parse(answer->body));
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  return std::optional<T>(std::move(*parsed));
}

Result<std::optional<TimeToLiveDescription>> HttpDynamoClient::describeTimeToLive(
    const std::string& tableName) {
  return optionalCall("DescribeTimeToLive", encodeDescribeTableRequest(tableName),
                      parseDescribeTimeToLiveResponse);
}

Result<std::optional<ContinuousBackupsDescription>> HttpDynamoClient::describeContinuousBackups(
    const std::string& tableName) {
  return optionalCall("DescribeContinuousBackups", encodeDescribeTableRequest(tableName),
                      parseDescribeContinuousBackupsResponse);
}

Result<std::unique_ptr<HttpDynamoClient>> makeHttpDynamoClient(const DynamoClientSettings& settings,
                                                               HttpTransport& transport,
                                                               Clock& clock, JitterSource jitter) {
  const std::string signingRegion = effectiveRegion(settings.region);
  auto endpoint = resolveEndpoint(settings.endpointUrl, signingRegion);
  if (!endpoint) return tl::unexpected(std::move(endpoint.error()));
  auto credentials = settings.credentialsSource
                         ? settings.credentialsSource
                         : std::make_shared<FixedCredentialsSource>(settings.credentials);
  return std::make_unique<HttpDynamoClient>(std::move(credentials), signingRegion,
                                            std::move(*endpoint), transport, clock,
                                            std::move(jitter), settings.maxRetries);
}

}  // namespace quorlet
