#pragma once

// The retry policy of one DynamoDB operation call and the text of the error a failed call returns.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorlet {

// What a failed attempt was, as the retry policy and the callers tell it apart. The error type
// names the service sends and the ones this client gives its own failures are read into it once,
// where the answer is read (outcomeOfCode); the policy decides by it alone.
enum class AttemptOutcome {
  Other,               // any other answer: validation, access, an unrecognised client, ...
  Throttled,           // one of the service's throttling error types
  TimedOut,            // RequestTimeout, ResponseTimeout, RequestTimeoutException
  ExpiredToken,        // ExpiredToken, ExpiredTokenException: the credentials need renewing
  RequestExpired,      // the signature was too old when the request arrived
  ChecksumMismatch,    // CRC32CheckFailed: the body does not match its X-Amz-Crc32
  TableNotFound,       // ResourceNotFoundException
  UnknownOperation,    // UnknownOperationException: the endpoint does not offer the call
  Canceled,            // RequestCanceled
  SerializationError,  // an answer that broke off or could not be decoded
  RequestError,        // the request could not be sent
  ReadError,           // the answer could not be read
  CredentialsError,    // no credentials to sign with
};

// The outcome an error type name stands for; Other for a name it does not know. Names are
// compared exactly, as the service spells them.
AttemptOutcome outcomeOfCode(std::string_view code);

// One failed attempt.
struct AttemptError {
  std::string code;  // the error type's name as sent or as this client names it, for the text
  std::string message;
  std::optional<long> status;  // set when the service answered: then the text has a status line
  std::string requestId;
  std::string cause;  // empty when there is none
  // For "RequestError", "SerializationError" and "ReadError": the cause is a refused or reset
  // connection, a failed dial or a time-out.
  bool transientCause = false;
  std::optional<AttemptOutcome> causeOutcome;  // set when the cause is itself a coded error
  std::string retryAfter;  // the "Retry-After" header of the answer, as sent
  AttemptOutcome outcome = AttemptOutcome::Other;  // what `code` stands for
};

// code ": " message, then "\n\tstatus code: N, request id: ID" for answers of the service, then
// "\ncaused by: " cause when there is one.
std::string errorText(const AttemptError& error);

// The error a call that failed with `error` returns: its text (errorText) and the code its kind
// has (NotFound for a table that does not exist, Throttled, TimedOut, Refused for any other answer
// of the service, ...).
Error callError(const AttemptError& error);

enum class RetryClass { None, Retryable, Throttle };

// Throttles are checked first: a 500 carrying a throttling code waits like a throttle.
RetryClass classify(const AttemptError& error);

// A "Retry-After" longer than this is taken as this long: a misbehaving server or proxy must not
// park a call for hours.
constexpr long long kMaxRetryAfterSeconds = 20;

// Seconds named by "Retry-After" on a throttle answered with 429 or 503, when the header holds a
// whole number, at most kMaxRetryAfterSeconds; nullopt otherwise.
std::optional<long long> retryAfterSeconds(const AttemptError& error, RetryClass retryClass);

// The wait before retry number `retry` (0 for the first): 2^retry * (b + unit * b), with b 50 ms,
// or 500 ms for throttles, and unit drawn uniformly from [0, 1); plus any Retry-After seconds.
std::chrono::nanoseconds retryDelay(int retry, RetryClass retryClass, double unit,
                                    std::optional<long long> retryAfter);

// Draws the jitter unit of each retry delay, uniformly from [0, 1). Called from every thread that
// retries, so it must be safe for concurrent use.
using JitterSource = std::function<double()>;

// A jitter source seeded from the system's entropy.
JitterSource randomJitter();

}  // namespace quorlet
