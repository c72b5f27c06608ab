#pragma once

// The DynamoDB client of one endpoint over HTTP: signs each request, sends it through the
// endpoint's transport, checks the answer's CRC-32 and retries failed attempts by the retry
// policy. A call holds no thread while it waits: attempts go out through the transport's
// sendAsync and the waits between them are timers, so the lookups in flight are bounded by the
// transport's connections, not by threads.
//
// Threads: every member may be called from any thread at once. The `done` of an asynchronous
// call runs exactly once, on the thread that delivered its last answer or timer (the transport's
// event loop), on the renewal worker (below) when a renewal of expired credentials fails, or on
// the caller's own thread before the call returns when the answer comes at once (a scripted
// transport, a missing credential). The synchronous operations wait on the calling thread; never
// call them from inside a `done`. A credentials renewal after an expired-token refusal runs on a
// worker thread of the client's own, since it may block.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/thread_annotations.h"
#include "dynamo/adaptive_rate.h"
#include "dynamo/credentials_source.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/endpoint.h"
#include "dynamo/read_unit_limiter.h"
#include "dynamo/retry.h"
#include "dynamo/sigv4.h"
#include "flow/background_worker.h"
#include "flow/timer_queue.h"
#include "http/http_transport.h"

namespace quorlet {

// True when the body's CRC-32 (IEEE) equals the decimal number in an "X-Amz-Crc32" header.
bool crc32Matches(std::string_view body, std::string_view headerValue);

struct DynamoClientSettings {
  Credentials credentials;  // signs every request unless `credentialsSource` is set
  std::string region;       // signs for "us-east-1" when empty
  std::string endpointUrl;  // the region's own address when empty
  int maxRetries = 3;
  std::shared_ptr<CredentialsSource> credentialsSource;
  // Throttles slow down every request of the client together (dynamo/adaptive_rate.h), and are
  // retried without using up maxRetries, up to kAdaptiveThrottleRetries per call.
  bool adaptiveRate = false;
  // Every read asks for the capacity it consumed, which its answer then carries.
  bool consumedCapacity = false;
  // Above 0: every read of the client together stays within this many read capacity units per
  // second (dynamo/read_unit_limiter.h); implies consumedCapacity.
  double maxReadUnits = 0;
  // Called once, on any thread, when an answer that was asked what it consumed does not say: the
  // endpoint reports no consumed capacity. The read limiter then charges each read what
  // DynamoDB's rules charge for the items it returned (dynamo/read_charge.h).
  std::function<void(const std::string& endpointUrl)> noConsumedCapacity;
};

// With adaptive_rate, how many throttles one call (or one BatchGetItem's unprocessed keys) may
// meet and still be retried without counting towards max_retries; from then on throttles count
// like any other failure. The waits before these retries double up to 2^kAdaptiveMaxExponent
// times the throttle base (4-8 s), so the limit amounts to several minutes of throttling.
constexpr int kAdaptiveThrottleRetries = 50;
constexpr int kAdaptiveMaxExponent = 3;

class HttpDynamoClient final : public DynamoClient {
 public:
  // `transport`, `timers` and `clock` must outlive the client, and `timers` must tell time by
  // `clock`; `jitter` draws each retry delay's jitter.
  // `maxReadUnits` above 0 paces the reads (see DynamoClientSettings).
  HttpDynamoClient(std::shared_ptr<CredentialsSource> credentials, std::string region,
                   Endpoint endpoint, HttpTransport& transport, TimerQueue& timers, Clock& clock,
                   JitterSource jitter, int maxRetries, bool adaptiveRate,
                   bool consumedCapacity = false, double maxReadUnits = 0,
                   std::function<void(const std::string&)> noConsumedCapacity = nullptr);
  // Waits for the calls still in flight to end.
  ~HttpDynamoClient() override;
  HttpDynamoClient(const HttpDynamoClient&) = delete;
  HttpDynamoClient& operator=(const HttpDynamoClient&) = delete;

  Result<TableDescription> describeTable(const std::string& tableName) override;
  Result<ScanPage> scan(const ScanRequest& request) override;
  Result<GetItemResponse> getItem(const std::string& tableName, const AttributeMap& key) override;
  Result<std::optional<TimeToLiveDescription>> describeTimeToLive(
      const std::string& tableName) override;
  Result<std::optional<ContinuousBackupsDescription>> describeContinuousBackups(
      const std::string& tableName) override;

  void getItemAsync(const GetItemRequest& request, GetItemDone done) override;
  // UnprocessedKeys are sent again after the throttle back-off, as often as a throttle would
  // be retried; keys still unprocessed after that are `failed` with an "UnprocessedKeys: ..."
  // text. A call that fails fails every key still to read, with the call's error text.
  void batchGetItemAsync(const BatchGetRequest& request, BatchGetDone done) override;

  // A stop requested on `stop` ends the read limiter's waits (ReadUnitLimiter::interrupt). Call
  // once, before the first read.
  void interruptWaitsOn(std::stop_token stop);

 private:
  struct Answer {
    long status = 0;
    std::string requestId;
    std::string body;
    double charged = 0;  // the read units the read limiter charged the attempt
    bool firstRead = false;  // the first of its kind: the caller of call() ends it once settled
  };
  using AnswerDone = std::function<void(Result<Answer>)>;
  struct Call;
  struct Batch;
  // What a read is, for the read limiter: `count` reads of `kind` (a batch's keys).
  struct ReadCost {
    ReadKind kind = ReadKind::GetItem;
    bool consistent = false;
    int64_t count = 1;
  };

  // One operation call: its attempts and the waits between them; `done` gets the answer or the
  // error text of the last attempt.
  // `read`: the call is a read, which the read limiter admits and charges each attempt with its
  // estimate. `done` runs before the read is ended with the limiter: it settles the read, unless
  // `endedByCaller`, when whoever gets the answer settles and ends it.
  void callAsync(std::string_view operation, std::string body, AnswerDone done,
                 std::optional<ReadCost> read = std::nullopt, bool endedByCaller = false);
  // The same, waiting on the calling thread; the caller of a read settles it, then ends it with
  // the limiter when the answer says it was the first of its kind (Answer::firstRead).
  Result<Answer> call(std::string_view operation, const std::string& body,
                      std::optional<ReadCost> read = std::nullopt);
  // The answer of a read charged `charged`, `count` reads of `kind`, consumed `consumed`, or, when
  // it does not say, `byRules` (what DynamoDB's rules charge for the items it returned).
  void settleRead(ReadKind kind, int64_t count, double charged, const ConsumedUnits& consumed,
                  const std::function<double()>& byRules);

  void startAttempt(std::shared_ptr<Call> call);
  void sendAttempt(std::shared_ptr<Call> call);
  void onAnswer(const std::shared_ptr<Call>& call, HttpResult result);
  void retryOrFail(const std::shared_ptr<Call>& call, AttemptError error);
  void finishCall(const std::shared_ptr<Call>& call, Result<Answer> outcome);
  tl::expected<Answer, AttemptError> readAnswer(HttpResult result) const;

  // The retry number whose back-off the next wait takes, counting it in `retries` (or, for a
  // throttle with adaptive rate, in `freeThrottles`); nullopt when the call must give up.
  std::optional<int> nextRetry(RetryClass retryClass, int& retries, int& freeThrottles) const;

  void sendBatch(std::shared_ptr<Batch> batch);
  void onBatchAnswer(const std::shared_ptr<Batch>& batch, Result<Answer> answer);

  template <typename T>
  static Result<T> decoded(const Answer& answer, Result<T> parsed);

  // Counts the operations in flight, so that the destructor can wait for them.
  void beginOperation();
  void endOperation();

  // A call that some endpoints do not offer: none when the endpoint says it does not know it.
  template <typename T>
  Result<std::optional<T>> optionalCall(std::string_view operation, const std::string& body,
                                        Result<T> (*parse)(std::string_view));

  const std::shared_ptr<CredentialsSource> credentials_;
  const std::string region_;
  const Endpoint endpoint_;
  HttpTransport& transport_;
  TimerQueue& timers_;
  Clock& clock_;
  const JitterSource jitter_;
  const int maxRetries_;
  const std::shared_ptr<AdaptiveRateLimiter> limiter_;  // null without adaptive rate
  const bool consumedCapacity_;
  const std::shared_ptr<ReadUnitLimiter> readLimiter_;  // null without max_read_units
  const std::function<void(const std::string&)> noConsumedCapacity_;
  std::once_flag toldNoConsumedCapacity_;
  SigningKeyCache signingKeys_;
  // After the limiter, which it interrupts: it goes first.
  std::optional<std::stop_callback<std::function<void()>>> onStop_;

  Mutex operationsMutex_;  // idle_ is signalled when operations_ drops to 0
  std::condition_variable idle_;
  int64_t operations_ QUORLET_GUARDED_BY(operationsMutex_) = 0;

  // Last, so that it goes first: its thread is joined before anything it may use is gone.
  BackgroundWorker renewals_;
};

// A client for the settings' endpoint; fails when the address cannot be used (see
// resolveEndpoint). `timers` is where the waits between attempts run: the transport's own event
// loop for a CurlTransport.
Result<std::unique_ptr<HttpDynamoClient>> makeHttpDynamoClient(
    const DynamoClientSettings& settings, HttpTransport& transport, TimerQueue& timers,
    Clock& clock, JitterSource jitter = randomJitter());

}  // namespace quorlet
