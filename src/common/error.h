#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace quorlet {

// An error travels as a value up to the one place that decides to log it or to crash. Its text is
// exactly what the system prints; callers wrap it into messages of their own.
struct Error {
  std::string message;
};

template <typename T>
using Result = tl::expected<T, Error>;

// An operation that returns nothing but may fail.
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

}  // namespace quorlet
