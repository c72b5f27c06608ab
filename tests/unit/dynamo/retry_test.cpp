#include "dynamo/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace quorlet;

using namespace std::chrono;

AttemptError serviceError(std::string code, long status) {
  AttemptError e;
  e.outcome = outcomeOfCode(code);
  e.code = std::move(code);
  e.message = "m";
  e.status = status;
  e.requestId = "RID";
  return e;
}

struct ClassCase {
  std::string name;
  AttemptError error;
  RetryClass expected;
};

AttemptError transport(std::string code, bool transient, std::string causeCode = "") {
  const AttemptOutcome outcome = outcomeOfCode(code);
  return AttemptError{.code = std::move(code),
                      .message = std::string("x"),
                      .status = std::nullopt,
                      .requestId = std::string(),
                      .cause = std::string("c"),
                      .transientCause = transient,
                      .causeOutcome = causeCode.empty() ? std::nullopt
                                                        : std::optional(outcomeOfCode(causeCode)),
                      .retryAfter = std::string(),
                      .outcome = outcome};
}

TEST(RetryClassify, CodesAndStatuses) {
  std::vector<ClassCase> cases = {
      // Throttles by status, whatever the code (even with no parsable body).
      {"429", serviceError("SerializationError", 429), RetryClass::Throttle},
      {"502", serviceError("SerializationError", 502), RetryClass::Throttle},
      {"503", serviceError("ServiceUnavailable", 503), RetryClass::Throttle},
      {"504", serviceError("SerializationError", 504), RetryClass::Throttle},
      // A 500 with a throttling code waits like a throttle.
      {"500 throttling", serviceError("ThrottlingException", 500), RetryClass::Throttle},
      {"500", serviceError("InternalServerError", 500), RetryClass::Retryable},
      {"500 no body", serviceError("SerializationError", 500), RetryClass::Retryable},
      {"501", serviceError("SerializationError", 501), RetryClass::None},
      {"505", serviceError("InternalFailure", 505), RetryClass::None},
      // Retryable codes carried by a 400.
      {"RequestTimeout", serviceError("RequestTimeout", 400), RetryClass::Retryable},
      {"ResponseTimeout", serviceError("ResponseTimeout", 400), RetryClass::Retryable},
      {"RequestTimeoutException", serviceError("RequestTimeoutException", 400),
       RetryClass::Retryable},
      {"ExpiredToken", serviceError("ExpiredToken", 400), RetryClass::Retryable},
      {"ExpiredTokenException", serviceError("ExpiredTokenException", 400), RetryClass::Retryable},
      {"RequestExpired", serviceError("RequestExpired", 400), RetryClass::Retryable},
      {"CRC", serviceError("CRC32CheckFailed", 200), RetryClass::Retryable},
      // Never retried.
      {"Validation", serviceError("ValidationException", 400), RetryClass::None},
      {"NotFound", serviceError("ResourceNotFoundException", 400), RetryClass::None},
      {"UnrecognizedClient", serviceError("UnrecognizedClientException", 400), RetryClass::None},
      {"Signature", serviceError("InvalidSignatureException", 400), RetryClass::None},
      {"AccessDenied", serviceError("AccessDeniedException", 400), RetryClass::None},
      {"case matters", serviceError("throttlingexception", 400), RetryClass::None},
      {"400 no body", serviceError("SerializationError", 400), RetryClass::None},
      // Transport failures.
      {"reset", transport("RequestError", true), RetryClass::Retryable},
      {"bad certificate", transport("RequestError", false), RetryClass::None},
      {"canceled", transport("RequestCanceled", true), RetryClass::None},
      {"read transient", transport("ReadError", true), RetryClass::Retryable},
      {"serialization transient", transport("SerializationError", true), RetryClass::Retryable},
      {"serialization wraps timeout", transport("SerializationError", false, "RequestTimeout"),
       RetryClass::Retryable},
      {"serialization wraps validation",
       transport("SerializationError", false, "ValidationException"), RetryClass::None},
      {"serialization plain", transport("SerializationError", false), RetryClass::None},
  };
  const std::vector<std::string> throttleCodes = {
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
  for (const auto& code : throttleCodes) {
    cases.push_back({code, serviceError(code, 400), RetryClass::Throttle});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.error), c.expected) << c.name;
  }
}

TEST(RetryDelay, BoundsPerRetryAndClass) {
  struct Case {
    int retry;
    RetryClass retryClass;
    milliseconds low;
    milliseconds high;  // exclusive
  };
  const std::vector<Case> cases = {
      {0, RetryClass::Retryable, 50ms, 100ms},   {1, RetryClass::Retryable, 100ms, 200ms},
      {2, RetryClass::Retryable, 200ms, 400ms},  {0, RetryClass::Throttle, 500ms, 1000ms},
      {1, RetryClass::Throttle, 1000ms, 2000ms}, {2, RetryClass::Throttle, 2000ms, 4000ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retryDelay(c.retry, c.retryClass, 0.0, std::nullopt), c.low) << c.retry;
    EXPECT_LT(retryDelay(c.retry, c.retryClass, 0.999999999, std::nullopt), c.high) << c.retry;
    EXPECT_LT(retryDelay(c.retry, c.retryClass, 1.0, std::nullopt), c.high) << c.retry;
    EXPECT_EQ(retryDelay(c.retry, c.retryClass, 0.5, std::nullopt), c.low + c.low / 2) << c.retry;
  }
}

TEST(RetryDelay, RetryAfterSecondsAreAdded) {
  EXPECT_EQ(retryDelay(1, RetryClass::Throttle, 0.0, 3), 1000ms + 3s);
  EXPECT_EQ(retryDelay(0, RetryClass::Throttle, 0.0, 0), 500ms);
}

TEST(RetryAfter, OnlyWholeSecondsOnThrottled429And503) {
  struct Case {
    long status;
    std::string code;
    std::string header;
    std::optional<long long> expected;
  };
  const std::vector<Case> cases = {
      {429, "SerializationError", "2", 2},
      {503, "ServiceUnavailable", "1", 1},
      {503, "ServiceUnavailable", "0", 0},
      {503, "ServiceUnavailable", "", std::nullopt},
      {503, "ServiceUnavailable", "1.5", std::nullopt},
      {503, "ServiceUnavailable", "-1", std::nullopt},
      {503, "ServiceUnavailable", " 2", std::nullopt},
      {503, "ServiceUnavailable", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      // Longer than 20 seconds waits 20 seconds, however many digits.
      {429, "SerializationError", "19", 19},
      {429, "SerializationError", "20", 20},
      {429, "SerializationError", "21", 20},
      {503, "ServiceUnavailable", "3600", 20},
      {503, "ServiceUnavailable", "0000000000000000000000000007", 7},
      {503, "ServiceUnavailable", "99999999999999999999", 20},
      {502, "SerializationError", "2", std::nullopt},
      {504, "SerializationError", "2", std::nullopt},
      {400, "ThrottlingException", "2", std::nullopt},
      {500, "InternalServerError", "2", std::nullopt},
  };
  for (const auto& c : cases) {
    AttemptError e = serviceError(c.code, c.status);
    e.retryAfter = c.header;
    EXPECT_EQ(retryAfterSeconds(e, classify(e)), c.expected) << c.status << " [" << c.header << "]";
  }
}

TEST(ErrorText, ExactForms) {
  AttemptError notFound = serviceError("ResourceNotFoundException", 400);
  notFound.message = "Cannot do operations on a non-existent table";
  notFound.requestId = "a1b2";
  EXPECT_EQ(errorText(notFound),
            "ResourceNotFoundException: Cannot do operations on a non-existent table\n"
            "\tstatus code: 400, request id: a1b2");

  AttemptError noId = serviceError("SerializationError", 503);
  noId.message = "503 Service Unavailable";
  noId.requestId = "";
  EXPECT_EQ(errorText(noId),
            "SerializationError: 503 Service Unavailable\n\tstatus code: 503, request id: ");

  AttemptError send;
  send.code = "RequestError";
  send.outcome = AttemptOutcome::RequestError;
  send.message = "send request failed";
  send.cause = "Couldn't connect to server";
  EXPECT_EQ(errorText(send),
            "RequestError: send request failed\ncaused by: Couldn't connect to server");

  AttemptError both = serviceError("SerializationError", 200);
  both.message = "failed decoding response";
  both.requestId = "X";
  both.cause = "unexpected end";
  EXPECT_EQ(errorText(both),
            "SerializationError: failed decoding response\n\tstatus code: 200, request id: X\n"
            "caused by: unexpected end");

  AttemptError emptyMessage = serviceError("ValidationException", 400);
  emptyMessage.message = "";
  emptyMessage.requestId = "R";
  EXPECT_EQ(errorText(emptyMessage), "ValidationException: \n\tstatus code: 400, request id: R");
}

// The code a failed call returns is what its callers decide by: a table that does not exist, an
// operation the endpoint does not offer, a throttle that outlasted the retries.
TEST(CallError, CodeByOutcome) {
  struct Case {
    AttemptError error;
    ErrorCode expected;
  };
  const std::vector<Case> cases = {
      {serviceError("ResourceNotFoundException", 400), ErrorCode::NotFound},
      {serviceError("UnknownOperationException", 400), ErrorCode::Unsupported},
      {transport("RequestCanceled", true), ErrorCode::Cancelled},
      {serviceError("ThrottlingException", 400), ErrorCode::Throttled},
      {serviceError("ProvisionedThroughputExceededException", 400), ErrorCode::Throttled},
      {serviceError("SerializationError", 503), ErrorCode::Throttled},
      {serviceError("RequestTimeout", 400), ErrorCode::TimedOut},
      {transport("ResponseTimeout", false), ErrorCode::TimedOut},
      {serviceError("SerializationError", 400), ErrorCode::InvalidInput},
      {transport("SerializationError", true), ErrorCode::InvalidInput},
      {serviceError("ValidationException", 400), ErrorCode::Refused},
      {serviceError("ExpiredTokenException", 400), ErrorCode::Refused},
      {serviceError("InternalServerError", 500), ErrorCode::Refused},
      {transport("CredentialsError", false), ErrorCode::Refused},
      {transport("RequestError", true), ErrorCode::Io},
      {transport("ReadError", false), ErrorCode::Io},
      {transport("SomethingElse", false), ErrorCode::Other},
  };
  for (const auto& c : cases) {
    const Error error = callError(c.error);
    EXPECT_EQ(error.code, c.expected) << c.error.code;
    EXPECT_EQ(error.message, errorText(c.error)) << c.error.code;
  }
}

// The outcome is read from the name exactly as the service spells it.
TEST(OutcomeOfCode, ExactNamesOnly) {
  EXPECT_EQ(outcomeOfCode("ThrottlingException"), AttemptOutcome::Throttled);
  EXPECT_EQ(outcomeOfCode("ExpiredToken"), AttemptOutcome::ExpiredToken);
  EXPECT_EQ(outcomeOfCode("RequestExpired"), AttemptOutcome::RequestExpired);
  EXPECT_EQ(outcomeOfCode("CRC32CheckFailed"), AttemptOutcome::ChecksumMismatch);
  EXPECT_EQ(outcomeOfCode("throttlingexception"), AttemptOutcome::Other);
  EXPECT_EQ(outcomeOfCode("ResourceNotFoundException "), AttemptOutcome::Other);
  EXPECT_EQ(outcomeOfCode(""), AttemptOutcome::Other);
}

}  // namespace
