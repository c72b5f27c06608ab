#include "dynamo/retry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>

#include "common/thread_annotations.h"

namespace quorlet {

namespace {

struct NamedOutcome {
  std::string_view name;
  AttemptOutcome outcome;
};

constexpr std::array<NamedOutcome, 25> kNamedOutcomes = {{
    {"ProvisionedThroughputExceededException", AttemptOutcome::Throttled},
    {"ThrottledException", AttemptOutcome::Throttled},
    {"Throttling", AttemptOutcome::Throttled},
    {"ThrottlingException", AttemptOutcome::Throttled},
    {"RequestLimitExceeded", AttemptOutcome::Throttled},
    {"RequestThrottled", AttemptOutcome::Throttled},
    {"RequestThrottledException", AttemptOutcome::Throttled},
    {"TooManyRequestsException", AttemptOutcome::Throttled},
    {"PriorRequestNotComplete", AttemptOutcome::Throttled},
    {"TransactionInProgressException", AttemptOutcome::Throttled},
    {"EC2ThrottledException", AttemptOutcome::Throttled},
    {"RequestTimeout", AttemptOutcome::TimedOut},
    {"ResponseTimeout", AttemptOutcome::TimedOut},
    {"RequestTimeoutException", AttemptOutcome::TimedOut},
    {"ExpiredToken", AttemptOutcome::ExpiredToken},
    {"ExpiredTokenException", AttemptOutcome::ExpiredToken},
    {"RequestExpired", AttemptOutcome::RequestExpired},
    {"CRC32CheckFailed", AttemptOutcome::ChecksumMismatch},
    {"ResourceNotFoundException", AttemptOutcome::TableNotFound},
    {"UnknownOperationException", AttemptOutcome::UnknownOperation},
    {"RequestCanceled", AttemptOutcome::Canceled},
    {"SerializationError", AttemptOutcome::SerializationError},
    {"RequestError", AttemptOutcome::RequestError},
    {"ReadError", AttemptOutcome::ReadError},
    {"CredentialsError", AttemptOutcome::CredentialsError},
}};

// Time-outs and expired credentials: the same request may well succeed when sent again (the
// credentials are fixed, but a request signed too long before it arrived is re-signed).
bool isRetryable(AttemptOutcome outcome) {
  switch (outcome) {
    case AttemptOutcome::TimedOut:
    case AttemptOutcome::ExpiredToken:
    case AttemptOutcome::RequestExpired:
    case AttemptOutcome::ChecksumMismatch:
      return true;
    default:
      return false;
  }
}

}  // namespace

AttemptOutcome outcomeOfCode(std::string_view code) {
  for (const NamedOutcome& named : kNamedOutcomes) {
    if (named.name == code) return named.outcome;
  }
  return AttemptOutcome::Other;
}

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
  const AttemptOutcome outcome = error.outcome;
  if (outcome == AttemptOutcome::TableNotFound) {
    code = ErrorCode::NotFound;
  } else if (outcome == AttemptOutcome::UnknownOperation) {
    code = ErrorCode::Unsupported;
  } else if (outcome == AttemptOutcome::Canceled) {
    code = ErrorCode::Cancelled;
  } else if (classify(error) == RetryClass::Throttle) {
    code = ErrorCode::Throttled;
  } else if (outcome == AttemptOutcome::TimedOut) {
    code = ErrorCode::TimedOut;
  } else if (outcome == AttemptOutcome::SerializationError) {
    code = ErrorCode::InvalidInput;
  } else if (error.status || outcome == AttemptOutcome::CredentialsError) {
    code = ErrorCode::Refused;
  } else if (outcome == AttemptOutcome::RequestError || outcome == AttemptOutcome::ReadError) {
    code = ErrorCode::Io;
  }
  return Error{errorText(error), code};
}

RetryClass classify(const AttemptError& error) {
  const AttemptOutcome outcome = error.outcome;
  if (outcome == AttemptOutcome::Canceled) return RetryClass::None;
  if (error.status) {
    const long s = *error.status;
    if (s == 429 || s == 502 || s == 503 || s == 504) return RetryClass::Throttle;
  }
  if (outcome == AttemptOutcome::Throttled) return RetryClass::Throttle;
  if (error.status && *error.status == 500) return RetryClass::Retryable;
  if (isRetryable(outcome)) return RetryClass::Retryable;
  if (outcome == AttemptOutcome::RequestError && error.transientCause) return RetryClass::Retryable;
  if (outcome == AttemptOutcome::SerializationError || outcome == AttemptOutcome::ReadError) {
    if (error.transientCause || (error.causeOutcome && isRetryable(*error.causeOutcome))) {
      return RetryClass::Retryable;
    }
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
