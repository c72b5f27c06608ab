/*
 * Carries out the Streams operations over HTTP: each public operation encodes its body, hands it
 * to call and decodes the answer. call repeats attempt, which signs and sends one request and
 * describes a failure by a code name. That name decides both whether call tries again and which
 * StreamFault the caller sees. Conditions with a fault of their own, throttling included, go back
 * to the caller at once; only other retryable failures are repeated here.
 */
#include "stream/streams_client.h"

#include <fmt/format.h>

#include "dynamo/http_dynamo_client.h"
#include "dynamo/wire_json.h"
#include "stream/stream_wire.h"

namespace quorlet {

namespace {

// The operation's name is appended to form the X-Amz-Target header, as in
// DynamoDBStreams_20120810.GetRecords. All operations post to the same URL, so this header tells
// them apart.
constexpr std::string_view kTargetPrefix = "DynamoDBStreams_20120810.";

std::string requestIdOf(const HttpResponse& response) {
  if (const auto* id = response.header("x-amzn-RequestId")) return *id;
  if (const auto* id = response.header("x-amz-request-id")) return *id;
  return {};
}

// True for an empty text as well, since nothing is found in it.
bool onlyBlanks(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A failed attempt named `code`, its outcome read from the name once, as the retry policy wants.
AttemptError attemptError(std::string code, std::string message) {
  AttemptError error;
  // Has to come before the next line, which moves the name away.
  error.outcome = outcomeOfCode(code);
  error.code = std::move(code);
  error.message = std::move(message);
  return error;
}

AttemptError credentialsError(std::string cause) {
  AttemptError error = attemptError("CredentialsError", "no valid credentials");
  error.cause = std::move(cause);
  return error;
}

// The code name is looked up first. If it has no fault of its own, classify may still see
// throttling in it, which covers throttling names that streamFaultOf does not list. The ErrorCode
// is then set to match, so fault and code agree on throttling whatever callError chose.
StreamError streamError(const AttemptError& attempt) {
  StreamError error{callError(attempt), streamFaultOf(attempt.code)};
  if (error.fault == StreamFault::Other && classify(attempt) == RetryClass::Throttle) {
    error.fault = StreamFault::Throttled;
  }
  if (error.fault == StreamFault::Throttled) error.error.code = ErrorCode::Throttled;
  return error;
}

// An answer that arrived but cannot be read becomes a SerializationError with the parser's text as
// its cause. call has already returned by then, so the request is not sent again.
template <typename T>
StreamResult<T> decoded(Result<T> parsed) {
  if (parsed) return std::move(*parsed);
  AttemptError attempt = attemptError("SerializationError", "failed decoding response");
  attempt.cause = parsed.error().message;
  return tl::unexpected(StreamError{callError(attempt), StreamFault::Other});
}

}  // namespace

Result<Endpoint> resolveStreamsEndpoint(std::string_view endpointUrl, std::string_view region) {
  // A URL given by the caller is used as it stands, without the "streams." prefix.
  if (!endpointUrl.empty()) return resolveEndpoint(endpointUrl, region);
  // The DynamoDB address of the region with "streams." in front of its host.
  std::string url = regionEndpoint(effectiveRegion(region));
  // Relies on regionEndpoint writing a scheme. With https the "://" is found at 5, so the prefix
  // goes in at 8, where the host begins.
  const auto host = url.find("://") + 3;
  url.insert(host, "streams.");
  return resolveEndpoint(url, region);
}

// Names are matched exactly. Disabled is never returned, because it is a state shown in a
// successful DescribeStream answer and not an error code.
StreamFault streamFaultOf(std::string_view serviceCode) {
  if (serviceCode == "TrimmedDataAccessException") return StreamFault::TrimmedData;
  if (serviceCode == "ExpiredIteratorException") return StreamFault::ExpiredIterator;
  if (serviceCode == "ResourceNotFoundException") return StreamFault::NotFound;
  if (serviceCode == "LimitExceededException") return StreamFault::Throttled;
  return StreamFault::Other;
}

// A negative maxRetries counts as 0, which still allows the first attempt.
HttpStreamsClient::HttpStreamsClient(std::shared_ptr<CredentialsSource> credentials,
                                     std::string region, Endpoint endpoint,
                                     HttpTransport& transport, Clock& clock, JitterSource jitter,
                                     int maxRetries)
    : credentials_(std::move(credentials)),
      region_(std::move(region)),
      endpoint_(std::move(endpoint)),
      transport_(transport),
      clock_(clock),
      jitter_(std::move(jitter)),
      maxRetries_(maxRetries < 0 ? 0 : maxRetries) {}

// Sends one request and returns the body of a 2xx answer. `credentials` is filled in when empty,
// so the caller holds the very handle that signed the request and can name it when asking for a
// renewal.
tl::expected<std::string, AttemptError> HttpStreamsClient::attempt(
    std::string_view operation, const std::string& body, CredentialsSource::Handle& credentials) {
  if (!credentials) {
    auto current = credentials_->current();
    if (!current) return tl::unexpected(credentialsError(std::move(current.error().message)));
    credentials = std::move(*current);
  }

  HttpRequest request;
  request.url = endpoint_.url;
  request.headers.emplace_back("Host", endpoint_.hostPort);
  request.headers.emplace_back("Content-Type", "application/x-amz-json-1.0");
  request.headers.emplace_back("X-Amz-Target", std::string(kTargetPrefix) + std::string(operation));
  // Copied at this point on purpose: Host is skipped because the signer gets it through
  // signing.host, and Accept-Encoding, added next, is sent unsigned. A header that must be signed
  // belongs above this line.
  const HttpHeaders signedHeaders(request.headers.begin() + 1, request.headers.end());
  request.headers.emplace_back("Accept-Encoding", "identity");
  SigningRequest signing;
  signing.method = "POST";
  signing.host = endpoint_.hostPort;
  signing.path = endpoint_.path;
  signing.headers = &signedHeaders;
  // The signature covers these bytes, so request.body must be the same text.
  signing.payload = body;
  // The time is read for each attempt, so a retry carries a fresh signature.
  for (auto& header :
       signRequest(*credentials, region_, "dynamodb", signing, clock_.wallNow(), &signingKeys_)) {
    request.headers.push_back(std::move(header));
  }
  request.body = body;

  HttpResult result = transport_.send(std::move(request));
  if (!result) {
    AttemptError error = attemptError("RequestError", "send request failed");
    error.cause = std::move(result.error().text);
    // No answer came, so there is no status to judge by; the transport's own view of the failure
    // is passed on.
    error.transientCause = result.error().transient;
    return tl::unexpected(std::move(error));
  }
  const HttpResponse& response = *result;
  // Adds what only an answer can supply: its status, request id and Retry-After text.
  const auto withStatus = [&](std::string code, std::string message) {
    AttemptError error = attemptError(std::move(code), std::move(message));
    error.status = response.status;
    error.requestId = requestIdOf(response);
    if (const auto* retryAfter = response.header("Retry-After")) error.retryAfter = *retryAfter;
    return error;
  };
  // Checked before the status, so neither a result nor an error code is read from a damaged body.
  // Without the header there is no check.
  if (const auto* crc = response.header("X-Amz-Crc32")) {
    if (!crc32Matches(response.body, *crc)) {
      return tl::unexpected(withStatus("CRC32CheckFailed", "CRC32 integrity check failed"));
    }
  }
  if (response.status >= 200 && response.status < 300) return std::move(result->body);
  // With no body to explain the failure, the status line serves as the message, such as "503
  // Service Unavailable".
  if (onlyBlanks(response.body)) {
    std::string statusText = std::to_string(response.status);
    if (!response.reason.empty()) statusText += " " + response.reason;
    return tl::unexpected(withStatus("SerializationError", std::move(statusText)));
  }
  ServiceErrorBody serviceError = parseErrorBody(response.body);
  if (serviceError.code.empty()) {
    return tl::unexpected(withStatus("SerializationError", "failed decoding error response"));
  }
  // The service's own code name is kept, as streamFaultOf and classify go by it.
  return tl::unexpected(withStatus(std::move(serviceError.code), std::move(serviceError.message)));
}

// Makes at most maxRetries_ + 1 attempts: with 3, `retry` runs from 0 to 3 and the fourth failure
// is returned.
StreamResult<std::string> HttpStreamsClient::call(std::string_view operation,
                                                  const std::string& body) {
  bool renewed = false;
  for (int retry = 0;; ++retry) {
    // Declared inside the loop so that each attempt asks the source again and picks up renewed
    // credentials.
    CredentialsSource::Handle credentials;
    auto answer = attempt(operation, body, credentials);
    if (answer) return std::move(*answer);
    // Renewal is tried once per call, and only if the attempt got as far as having credentials.
    // After it the usual checks below still apply, so the next attempt uses up a retry and waits
    // like any other.
    if (answer.error().outcome == AttemptOutcome::ExpiredToken && !renewed && credentials) {
      renewed = true;
      auto renewal = credentials_->renewAfterRejection(credentials);
      if (!renewal) {
        return tl::unexpected(StreamError{
            callError(credentialsError(std::move(renewal.error().message))), StreamFault::Other});
      }
    }
    StreamError error = streamError(answer.error());
    const RetryClass retryClass = classify(answer.error());
    // A trimmed shard, an expired iterator, a missing stream or throttling is left to the caller,
    // who can act on it; the same request is not repeated for them.
    if (error.fault != StreamFault::Other || retryClass != RetryClass::Retryable ||
        retry >= maxRetries_) {
      return tl::unexpected(std::move(error));
    }
    clock_.sleepFor(std::chrono::duration_cast<Clock::Duration>(
        retryDelay(retry, retryClass, jitter_(), std::nullopt)));
  }
}

// Fetches a single page; the caller follows lastEvaluatedShardId. A disabled stream is a success
// here, to be noticed by the page's status.
StreamResult<StreamDescriptionPage> HttpStreamsClient::describeStream(
    const std::string& streamArn, const std::string& exclusiveStartShardId) {
  auto body = call("DescribeStream", encodeDescribeStreamRequest(streamArn, exclusiveStartShardId));
  if (!body) return tl::unexpected(std::move(body.error()));
  return decoded(parseDescribeStreamResponse(*body));
}

StreamResult<std::string> HttpStreamsClient::getShardIterator(const std::string& streamArn,
                                                              const std::string& shardId,
                                                              ShardIteratorType type,
                                                              const std::string& sequenceNumber) {
  auto body = call("GetShardIterator",
                   encodeGetShardIteratorRequest(streamArn, shardId, type, sequenceNumber));
  if (!body) return tl::unexpected(std::move(body.error()));
  return decoded(parseGetShardIteratorResponse(*body));
}

// An expired iterator comes back as ExpiredIterator and is not replaced here; the caller gets a
// new one from getShardIterator.
StreamResult<RecordsPage> HttpStreamsClient::getRecords(const std::string& shardIterator,
                                                        int limit) {
  auto body = call("GetRecords", encodeGetRecordsRequest(shardIterator, limit));
  if (!body) return tl::unexpected(std::move(body.error()));
  return decoded(parseGetRecordsResponse(*body));
}

Result<std::unique_ptr<HttpStreamsClient>> makeHttpStreamsClient(
    const StreamsClientSettings& settings, HttpTransport& transport, Clock& clock,
    JitterSource jitter) {
  // Resolved once, so that the endpoint and the signature name the same region.
  const std::string signingRegion = effectiveRegion(settings.region);
  auto endpoint = resolveStreamsEndpoint(settings.endpointUrl, signingRegion);
  if (!endpoint) return tl::unexpected(std::move(endpoint.error()));
  // Refused here because attempt uses the source without testing it for null.
  if (!settings.credentials) return fail(ErrorCode::InvalidInput, "no credentials for the stream");
  return std::make_unique<HttpStreamsClient>(settings.credentials, signingRegion,
                                             std::move(*endpoint), transport, clock,
                                             std::move(jitter), settings.maxRetries);
}

}  // namespace quorlet
