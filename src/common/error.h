#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace quorlet {

// What kind of failure an error is, so that callers decide by the kind and never by the text.
// Other is every failure that no caller tells apart.
enum class ErrorCode {
  Other,
  NotFound,      // a file, table or profile that does not exist
  Throttled,     // the service refused for the rate, after the retries
  Refused,       // the service or a peer refused the request (credentials, validation, ...)
  TimedOut,      // no answer in time
  Io,            // a system call on a file or descriptor failed
  InvalidInput,  // a setting, a file or an answer that cannot be read as what it should be
  Cancelled,     // the run asked for it to stop
  Unsupported,   // the other side does not offer what was asked for
};

// An error travels as a value up to the one place that decides to log it or to crash. Its text is
// exactly what the system prints; callers wrap it into messages of their own and keep the code.
struct Error {
  std::string message;
  ErrorCode code = ErrorCode::Other;

  bool is(ErrorCode wanted) const { return code == wanted; }
};

template <typename T>
using Result = tl::expected<T, Error>;

// An operation that returns nothing but may fail.
using Status = tl::expected<void, Error>;

// Every failure names its kind: there is no fail without a code.
inline tl::unexpected<Error> fail(ErrorCode code, std::string message) {
  return tl::unexpected<Error>(Error{std::move(message), code});
}

// The same failure with its text wrapped into the caller's own message.
inline tl::unexpected<Error> rewrap(const Error& error, std::string message) {
  return tl::unexpected<Error>(Error{std::move(message), error.code});
}

}  // namespace quorlet
