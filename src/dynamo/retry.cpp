#include "dynamo/retry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>

#include "common/thread_annotations.h"

namespace quorlet {

namespace {

constexpr std::array<std::string_view, 11> kThrottleCodes = {
    "ProvisionedThroughputExceededException",
    "ThrottledException",
    "Throttling",
    "ThrottlingException",
    "RequestLimitExceeded",
    "RequestThrottled",
    "RequestThrottledException",
    "TooManyRequestsException",
    "PriorRequestNotComplete",
    "TransactionInProgressException",
    "EC2ThrottledException",
};

// Time-outs and expired credentials: the same request may well succeed when sent again (the
// credentials are fixed, but a request signed too long before it arrived is re-signed).
constexpr std::array<std::string_view, 7> kRetryableCodes = {
    "RequestTimeout",        "ResponseTimeout", "RequestTimeoutException", "ExpiredToken",
    "ExpiredTokenException", "RequestExpired",  "CRC32CheckFailed",
};

bool contains(const auto& table, std::string_view code) {
  return std::find(table.begin(), table.end(), code) != table.end();
}

bool isThrottleCode(std::string_view code) {
  return contains(kThrottleCodes, code);
}

bool isRetryableCode(std::string_view code) {
  return contains(kRetryableCodes, code);
}

}  // namespace

std::string errorText(const AttemptError& error) {
  std::string text = fmt::format("{}: {}", error.code, error.message);
  if (error.status) {
    text += fmt::format("\n\tstatus code: {}, request id: {}", *error.status, error.requestId);
  }
  if (!error.cause.empty()) {
    text += "\ncaused by: ";
    text += error.cause;
  }
  return text;
}

Error callError(const AttemptError& error) {
  ErrorCode code = ErrorCode::Other;
  if (error.code == "ResourceNotFoundException") {
    code = ErrorCode::NotFound;
  } else if (error.code == "UnknownOperationException") {
    code = ErrorCode::Unsupported;
  } else if (error.code == "RequestCanceled") {
    code = ErrorCode::Cancelled;
  } else if (classify(error) == RetryClass::Throttle) {
    code = ErrorCode::Throttled;
  } else if (error.code == "RequestTimeout" || error.code == "ResponseTimeout" ||
             error.code == "RequestTimeoutException") {
    code = ErrorCode::TimedOut;
  } else if (error.code == "SerializationError") {
    code = ErrorCode::InvalidInput;
  } else if (error.status || error.code == "CredentialsError") {
    code = ErrorCode::Refused;
  } else if (error.code == "RequestError" || error.code == "ReadError") {
    code = ErrorCode::Io;
  }
  return Error{errorText(error), code};
}

RetryClass classify(const AttemptError& error) {
  if (error.code == "RequestCanceled") return RetryClass::None;
  if (error.status) {
    const long s = *error.status;
    if (s == 429 || s == 502 || s == 503 || s == 504) return RetryClass::Throttle;
  }
  if (isThrottleCode(error.code)) return RetryClass::Throttle;
  if (error.status && *error.status == 500) return RetryClass::Retryable;
  if (isRetryableCode(error.code)) return RetryClass::Retryable;
  if (error.code == "RequestError" && error.transientCause) return RetryClass::Retryable;
  if (error.code == "SerializationError" || error.code == "ReadError") {
    if (error.transientCause || isRetryableCode(error.causeCode)) return RetryClass::Retryable;
  }
  return RetryClass::None;
}

std::optional<long long> retryAfterSeconds(const AttemptError& error, RetryClass retryClass) {
  if (retryClass != RetryClass::Throttle || !error.status) return std::nullopt;
  if (*error.status != 429 && *error.status != 503) return std::nullopt;
  const std::string& v = error.retryAfter;
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // Digit by digit, stopping at the cap, so that no number of digits can overflow.
  long long seconds = 0;
  for (const char digit : v) {
    seconds = seconds * 10 + (digit - '0');
    if (seconds >= kMaxRetryAfterSeconds) return kMaxRetryAfterSeconds;
  }
  return seconds;
}

std::chrono::nanoseconds retryDelay(int retry, RetryClass retryClass, double unit,
                                    std::optional<long long> retryAfter) {
  using namespace std::chrono;
  const nanoseconds base =
      retryClass == RetryClass::Throttle ? milliseconds(500) : milliseconds(50);
  unit = std::clamp(unit, 0.0, 1.0);
  const auto jitter = duration_cast<nanoseconds>(duration<double, std::nano>(base.count() * unit));
  // Keep the jitter strictly below b even when unit rounds up to 1.
  const nanoseconds step = base + std::min(jitter, base - nanoseconds(1));
  nanoseconds delay = step * (1LL << std::clamp(retry, 0, 30));
  if (retryAfter) delay += seconds(*retryAfter);
  return delay;
}

JitterSource randomJitter() {
  struct Generator {
    Mutex mutex;  // every retrying thread draws from the one generator
    std::mt19937_64 random QUORLET_GUARDED_BY(mutex){std::random_device{}()};
  };
  auto generator = std::make_shared<Generator>();
  return [generator] {
    MutexLock lock(generator->mutex);
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator->random);
  };
}

}  // namespace quorlet
