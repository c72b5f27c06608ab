#include "dynamo/http_dynamo_client.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "dynamo/wire_json.h"

namespace quorlet {
namespace {

constexpr std::string_view kTargetPrefix = "DynamoDB_20120810.";

bool onlyBlanks(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Two header names are tried in turn; the result is empty when the answer has neither.
std::string requestIdOf(const HttpResponse& response) {
  if (const auto* id = response.header("x-amzn-RequestId")) return *id;
  if (const auto* id = response.header("x-amz-request-id")) return *id;
  return {};
}

AttemptError credentialsError(std::string cause) {
  AttemptError error;
  error.code = "CredentialsError";
  error.outcome = AttemptOutcome::CredentialsError;
  error.message = "no valid credentials";
  error.cause = std::move(cause);
  return error;
}

std::string unprocessedText(int retries) {
  return fmt::format("UnprocessedKeys: BatchGetItem left the key unprocessed after {} {}", retries,
                     retries == 1 ? "retry" : "retries");
}

}  // namespace

bool crc32Matches(std::string_view body, std::string_view headerValue) {
  // The largest CRC-32, 4294967295, has ten digits. The limit also keeps stoull from throwing,
  // since ten digits fit in 64 bits. An empty or non-decimal header counts as a mismatch.
  if (headerValue.empty() || headerValue.size() > 10 ||
      headerValue.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const unsigned long long expected = std::stoull(std::string(headerValue));
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most uInt bytes at a time.
  while (!body.empty()) {
    // Chunks of at most 1 GiB: a body of 2.5 GiB takes three rounds, each continuing from the crc
    // of the one before. An empty body takes none and matches a header of "0".
    const auto chunk = static_cast<uInt>(std::min<size_t>(body.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), chunk);
    body.remove_prefix(chunk);
  }
  return static_cast<unsigned long long>(crc) == expected;
}

// One operation call. Only one step of a call runs at a time (an attempt, then its answer, then
// a timer or a renewal, then the next attempt...), each handed to the next through the
// transport's, the timers' or the worker's queue, so its fields need no lock.
struct HttpDynamoClient::Call {
  std::string operation;
  std::string body;
  AnswerDone done;
  double readUnits = 0;   // what each attempt is charged with the read limiter
  int retries = 0;        // retries counted towards max_retries
  int freeThrottles = 0;  // throttles retried without counting (adaptive rate)
  bool renewed = false;   // credentials renewed once already after an expired-token refusal
  CredentialsSource::Handle signedWith;  // the credentials of the attempt in flight
  CredentialsSource::Handle renewal;     // the credentials to sign the next attempt with
};

// One BatchGetItem operation, round after round while keys come back unprocessed. Like a Call,
// one step at a time.
struct HttpDynamoClient::Batch {
  BatchGetRequest request;  // `keys`: those still to read
  BatchGetResponse response;
  BatchGetDone done;
  // Counts rounds repeated for unprocessed keys; retries inside one round are counted by that
  // round's Call.
  int retries = 0;
  int freeThrottles = 0;
};

HttpDynamoClient::HttpDynamoClient(std::shared_ptr<CredentialsSource> credentials,
                                   std::string region, Endpoint endpoint, HttpTransport& transport,
                                   TimerQueue& timers, Clock& clock, JitterSource jitter,
                                   int maxRetries, bool adaptiveRate, bool consumedCapacity,
                                   double maxReadUnits)
    : credentials_(std::move(credentials)),
      region_(std::move(region)),
      endpoint_(std::move(endpoint)),
      transport_(transport),
      timers_(timers),
      clock_(clock),
      jitter_(std::move(jitter)),
      maxRetries_(maxRetries < 0 ? 0 : maxRetries),
      limiter_(adaptiveRate ? std::make_shared<AdaptiveRateLimiter>(clock, timers) : nullptr),
      consumedCapacity_(consumedCapacity || maxReadUnits > 0),
      readLimiter_(maxReadUnits > 0 ? std::make_shared<ReadUnitLimiter>(maxReadUnits, clock, timers)
                                    : nullptr) {}

HttpDynamoClient::~HttpDynamoClient() {
  MutexLock lock(operationsMutex_);
  lock.wait(idle_, [this]() QUORLET_REQUIRES(operationsMutex_) { return operations_ == 0; });
}

void HttpDynamoClient::beginOperation() {
  MutexLock lock(operationsMutex_);
  ++operations_;
}

void HttpDynamoClient::endOperation() {
  // Notified under the lock: once the destructor sees 0, nothing here touches the client again.
  MutexLock lock(operationsMutex_);
  if (--operations_ == 0) idle_.notify_all();
}

void HttpDynamoClient::callAsync(std::string_view operation, std::string body, AnswerDone done,
                                 double readUnits) {
  auto call = std::make_shared<Call>();
  call->operation = operation;
  call->body = std::move(body);
  call->done = std::move(done);
  call->readUnits = readLimiter_ ? readUnits : 0;
  beginOperation();
  startAttempt(std::move(call));
}

Result<HttpDynamoClient::Answer> HttpDynamoClient::call(std::string_view operation,
                                                        const std::string& body, double readUnits) {
  auto answered = std::make_shared<std::promise<Result<Answer>>>();
  auto answer = answered->get_future();
  callAsync(
      operation, body,
      [answered](Result<Answer> outcome) { answered->set_value(std::move(outcome)); }, readUnits);
  return answer.get();
}

// A read waits for its units first, then (with adaptive rate) for its request token.
void HttpDynamoClient::startAttempt(std::shared_ptr<Call> call) {
  auto send = [this, call] {
    if (limiter_) {
      limiter_->whenReady([this, call] { sendAttempt(call); });
    } else {
      sendAttempt(call);
    }
  };
  if (call->readUnits > 0) {
    readLimiter_->whenReady(call->readUnits, std::move(send));
  } else {
    send();
  }
}

double HttpDynamoClient::estimate(ReadKind kind, bool consistent, int64_t count) const {
  if (!readLimiter_) return 0;
  return estimates_.estimate(kind, consistent) * static_cast<double>(count);
}

void HttpDynamoClient::settleRead(ReadKind kind, int64_t count, double charged,
                                  const ConsumedUnits& consumed) {
  if (consumed) estimates_.observe(kind, count, *consumed);
  if (readLimiter_ && charged > 0) readLimiter_->settle(charged, consumed.value_or(charged));
}

void HttpDynamoClient::sendAttempt(std::shared_ptr<Call> call) {
  CredentialsSource::Handle credentials = std::move(call->renewal);
  if (!credentials) {
    auto current = credentials_->current();
    if (!current) {
      retryOrFail(call, credentialsError(std::move(current.error().message)));
      return;
    }
    credentials = std::move(*current);
  }
  call->signedWith = credentials;

  HttpRequest request;
  request.url = endpoint_.url;
  request.headers.reserve(7);
  request.headers.emplace_back("Host", endpoint_.hostPort);
  request.headers.emplace_back("Content-Type", "application/x-amz-json-1.0");
  std::string target(kTargetPrefix);
  target += call->operation;
  request.headers.emplace_back("X-Amz-Target", std::move(target));
  // Only these two of the headers are signed (with Host, which the signer adds itself).
  const HttpHeaders signedHeaders(request.headers.begin() + 1, request.headers.end());
  request.headers.emplace_back("Accept-Encoding", "identity");

  SigningRequest signing;
  signing.method = "POST";
  signing.host = endpoint_.hostPort;
  signing.path = endpoint_.path;
  signing.query = "";
  signing.headers = &signedHeaders;
  signing.payload = call->body;
  // Signed afresh for every attempt: a retry after "RequestExpired" carries a new date.
  HttpHeaders signature =
      signRequest(*credentials, region_, "dynamodb", signing, clock_.wallNow(), &signingKeys_);
  for (auto& header : signature) request.headers.push_back(std::move(header));
  request.body = call->body;

  transport_.sendAsync(std::move(request),
                       [this, call](HttpResult result) { onAnswer(call, std::move(result)); });
}

tl::expected<HttpDynamoClient::Answer, AttemptError> HttpDynamoClient::readAnswer(
    HttpResult result) const {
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
      error.outcome = AttemptOutcome::SerializationError;
      error.message = "failed reading response";
      error.status = failure.status;
      error.requestId = requestIdOf(partial);
    } else {
      error.code = "RequestError";
      error.outcome = AttemptOutcome::RequestError;
      error.message = "send request failed";
    }
    return tl::unexpected(std::move(error));
  }

  const HttpResponse& response = *result;
  Answer answer{response.status, requestIdOf(response), std::move(result->body)};
  // The error type's name is read into its outcome here, once.
  const auto withStatus = [&](std::string code, std::string message) {
    AttemptError error;
    error.outcome = outcomeOfCode(code);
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

void HttpDynamoClient::onAnswer(const std::shared_ptr<Call>& call, HttpResult result) {
  auto outcome = readAnswer(std::move(result));
  if (limiter_) limiter_->onAnswer(!outcome && classify(outcome.error()) == RetryClass::Throttle);
  // A failed attempt read nothing: its units go back.
  if (!outcome && call->readUnits > 0) readLimiter_->settle(call->readUnits, 0);
  if (outcome) {
    outcome->charged = call->readUnits;
    finishCall(call, std::move(*outcome));
  } else {
    retryOrFail(call, std::move(outcome.error()));
  }
}

// Gives the zero-based number of the next retry for the back-off, or nothing when the error must
// stand. With maxRetries_ 3 the counted retries get 0, 1 and 2, and the next failure is final.
// Throttles under a limiter draw on freeThrottles first, with the returned number capped at
// kAdaptiveMaxExponent; once that allowance is used up they count towards maxRetries_ like the
// rest.
std::optional<int> HttpDynamoClient::nextRetry(RetryClass retryClass, int& retries,
                                               int& freeThrottles) const {
  if (retryClass == RetryClass::None) return std::nullopt;
  if (limiter_ && retryClass == RetryClass::Throttle && freeThrottles < kAdaptiveThrottleRetries) {
    return std::min(freeThrottles++, kAdaptiveMaxExponent);
  }
  if (retries >= maxRetries_) return std::nullopt;
  return retries++;
}

void HttpDynamoClient::retryOrFail(const std::shared_ptr<Call>& call, AttemptError error) {
  const RetryClass retryClass = classify(error);
  const auto retry = nextRetry(retryClass, call->retries, call->freeThrottles);
  if (!retry) {
    finishCall(call, tl::unexpected(callError(error)));
    return;
  }
  const auto delay = std::chrono::duration_cast<Clock::Duration>(
      retryDelay(*retry, retryClass, jitter_(), retryAfterSeconds(error, retryClass)));
  const Clock::TimePoint at = clock_.now() + delay;
  // The same credentials go again, unless the service refused them as expired and they have not
  // been renewed for this call yet.
  if (error.outcome != AttemptOutcome::ExpiredToken || call->renewed) {
    timers_.runAt(at, [this, call] { startAttempt(call); });
    return;
  }
  // The provider may block while it renews (a call to STS, say): not on the thread that drives
  // every other request. The wait runs meanwhile; the retry goes out at the same moment as
  // without a renewal, unless the renewal takes longer.
  call->renewed = true;
  renewals_.post([this, call, at] {
    auto renewed = credentials_->renewAfterRejection(call->signedWith);
    if (!renewed) {
      finishCall(call,
                 tl::unexpected(callError(credentialsError(std::move(renewed.error().message)))));
      return;
    }
    call->renewal = std::move(*renewed);
    timers_.runAt(at, [this, call] { startAttempt(call); });
  });
}

void HttpDynamoClient::finishCall(const std::shared_ptr<Call>& call, Result<Answer> outcome) {
  AnswerDone done = std::move(call->done);
  // The callback runs before the operation is counted as ended, so the destructor cannot finish
  // while done may still be using the client.
  done(std::move(outcome));
  endOperation();
}

template <typename T>
Result<T> HttpDynamoClient::decoded(const Answer& answer, Result<T> parsed) {
  if (parsed) return parsed;
  AttemptError error;
  error.code = "SerializationError";
  error.outcome = AttemptOutcome::SerializationError;
  error.message = "failed decoding response";
  error.status = answer.status;
  error.requestId = answer.requestId;
  error.cause = parsed.error().message;
  return tl::unexpected(callError(error));
}

Result<TableDescription> HttpDynamoClient::describeTable(const std::string& tableName) {
  auto answer = call("DescribeTable", encodeDescribeTableRequest(tableName));
  if (!answer) return tl::unexpected(std::move(answer.error()));
  return decoded(*answer, parseDescribeTableResponse(answer->body));
}

Result<ScanPage> HttpDynamoClient::scan(const ScanRequest& request) {
  auto answer = call("Scan", encodeScanRequest(request, consumedCapacity_),
                     estimate(ReadKind::ScanPage, request.consistentRead));
  if (!answer) return tl::unexpected(std::move(answer.error()));
  auto page = decoded(*answer, parseScanResponse(answer->body));
  settleRead(ReadKind::ScanPage, 1, answer->charged, page ? page->consumedUnits : ConsumedUnits{});
  return page;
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
    if (answer.error().is(ErrorCode::Unsupported)) return std::nullopt;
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

void HttpDynamoClient::getItemAsync(const GetItemRequest& request, GetItemDone done) {
  callAsync(
      "GetItem", encodeGetItemRequest(request, consumedCapacity_),
      [this, done = std::move(done)](Result<Answer> answer) {
        if (!answer) {
          done(tl::unexpected(std::move(answer.error())));
          return;
        }
        auto got = decoded(*answer, parseGetItemResponse(answer->body));
        settleRead(ReadKind::GetItem, 1, answer->charged,
                   got ? got->consumedUnits : ConsumedUnits{});
        done(std::move(got));
      },
      estimate(ReadKind::GetItem, request.consistentRead));
}

void HttpDynamoClient::batchGetItemAsync(const BatchGetRequest& request, BatchGetDone done) {
  auto batch = std::make_shared<Batch>();
  // Copied because keys is replaced after a round by those still unprocessed.
  batch->request = request;
  batch->done = std::move(done);
  batch->response.items.reserve(request.keys.size());
  // The batch holds a count of its own, which keeps the destructor waiting between rounds, when
  // none of its Calls is open.
  beginOperation();
  sendBatch(std::move(batch));
}

void HttpDynamoClient::sendBatch(std::shared_ptr<Batch> batch) {
  const BatchGetRequest& request = batch->request;
  callAsync(
      "BatchGetItem", encodeBatchGetItemRequest(request, consumedCapacity_),
      [this, batch](Result<Answer> answer) { onBatchAnswer(batch, std::move(answer)); },
      estimate(ReadKind::BatchKey, request.consistentRead,
               static_cast<int64_t>(request.keys.size())));
}

void HttpDynamoClient::onBatchAnswer(const std::shared_ptr<Batch>& batch, Result<Answer> answer) {
  std::vector<AttributeMap>& pending = batch->request.keys;
  const auto failAll = [&](const std::string& text) {
    for (auto& key : pending) batch->response.failed.push_back(FailedKey{std::move(key), text});
    pending.clear();
  };
  Result<BatchGetPage> page =
      answer ? decoded(*answer, parseBatchGetItemResponse(answer->body, batch->request.tableName))
             : Result<BatchGetPage>(tl::unexpected(std::move(answer.error())));
  if (answer) {
    // The keys read in this round: all asked for but those left unprocessed.
    const auto asked = static_cast<int64_t>(pending.size());
    const auto unprocessed = page ? static_cast<int64_t>(page->unprocessedKeys.size()) : 0;
    settleRead(ReadKind::BatchKey, asked - unprocessed, answer->charged,
               page ? page->consumedUnits : ConsumedUnits{});
  }
  if (page && page->consumedUnits) {
    batch->response.consumedUnits =
        batch->response.consumedUnits.value_or(0) + *page->consumedUnits;
  }
  if (!page) {
    failAll(page.error().message);
  } else {
    for (auto& item : page->items) batch->response.items.push_back(std::move(item));
    // The keys to send again are the ones asked for, as given, so that callers can match them.
    std::vector<AttributeMap> unprocessed;
    unprocessed.reserve(page->unprocessedKeys.size());
    for (auto& key : page->unprocessedKeys) {
      auto asked = std::find_if(pending.begin(), pending.end(), [&](const AttributeMap& k) {
        return k.size() == key.size() && holdsKey(k, key);
      });
      unprocessed.push_back(asked != pending.end() ? std::move(*asked) : std::move(key));
    }
    pending = std::move(unprocessed);
    // A round that returned items made progress: the service answers at most 16 MB per call and
    // leaves the rest unprocessed, so with large items every round but the last is partial. The
    // rest goes again at once, without using up a retry.
    if (!pending.empty() && !page->items.empty()) {
      sendBatch(batch);
      return;
    }
    if (!pending.empty()) {
      // A round that returned nothing means the table's capacity ran out: a throttle in all but
      // name.
      if (limiter_) limiter_->onThrottle();
      const auto retry = nextRetry(RetryClass::Throttle, batch->retries, batch->freeThrottles);
      if (retry) {
        const auto delay = std::chrono::duration_cast<Clock::Duration>(
            retryDelay(*retry, RetryClass::Throttle, jitter_(), std::nullopt));
        timers_.runAt(clock_.now() + delay, [this, batch] { sendBatch(batch); });
        return;
      }
      failAll(unprocessedText(batch->retries + batch->freeThrottles));
    }
  }
  BatchGetDone done = std::move(batch->done);
  done(std::move(batch->response));
  endOperation();
}

Result<std::unique_ptr<HttpDynamoClient>> makeHttpDynamoClient(const DynamoClientSettings& settings,
                                                               HttpTransport& transport,
                                                               TimerQueue& timers, Clock& clock,
                                                               JitterSource jitter) {
  const std::string signingRegion = effectiveRegion(settings.region);
  auto endpoint = resolveEndpoint(settings.endpointUrl, signingRegion);
  if (!endpoint) return tl::unexpected(std::move(endpoint.error()));
  auto credentials = settings.credentialsSource
                         ? settings.credentialsSource
                         : std::make_shared<FixedCredentialsSource>(settings.credentials);
  return std::make_unique<HttpDynamoClient>(
      std::move(credentials), signingRegion, std::move(*endpoint), transport, timers, clock,
      std::move(jitter), settings.maxRetries, settings.adaptiveRate, settings.consumedCapacity,
      settings.maxReadUnits);
}

}  // namespace quorlet
