#pragma once

// The levelled logging facility: a table of named writers, each with a minimum level.
//
// From program start the table holds the default writer "stdout" (CRITICAL only, plain layout,
// its own task and a queue of 32 records). addConsoleWriter adds the coloured "console" writer.
// The table is read under a shared lock by every logging call and changed under an exclusive
// lock by addConsoleWriter, crash and close.
//
// Logging calls take an fmt format string and its arguments. A call below every writer's minimum
// level returns before anything is formatted; a call without arguments prints its format text
// unchanged.

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorlet::logging {

enum class Level : int {
  Finest = 0,
  Fine = 1,
  Debug = 2,
  Trace = 3,
  Info = 4,
  Warning = 5,
  Error = 6,
  Critical = 7,
};

// One log record, made on the calling task.
struct Record {
  Level level;
  std::chrono::system_clock::time_point created;
  std::string source;  // calling function and line, joined by ":"
  std::string message;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(const Record& record) = 0;
  virtual void close() = 0;
};

// Registers (or replaces) a writer under a name with its minimum level.
void addWriter(const std::string& name, Level minLevel, std::shared_ptr<Writer> writer);

// True when at least one writer would take a record at this level.
bool enabled(Level level) noexcept;

// Makes the record and hands it to every writer whose minimum level is at or below `level`.
void dispatch(Level level, const std::source_location& where, std::string message);

// Closes every writer and empties the table; later logging calls print nothing.
void close();

// Logs at CRITICAL, closes every writer, writes the message to standard error and ends the
// process with status 2 without running static destructors (other tasks may still be running).
[[noreturn]] void crashWithMessage(const std::source_location& where, std::string message);

template <typename... Args>
struct FormatAt {
  fmt::format_string<Args...> format;
  std::source_location where;

  template <typename S>
  consteval FormatAt(const S& text, std::source_location at = std::source_location::current())
      : format(text), where(at) {}
};

namespace detail {
template <typename... Args>
std::string text(const fmt::format_string<Args...>& format) {
  fmt::string_view view = format;
  return std::string(view.data(), view.size());
}

template <typename... Args>
void log(Level level, const FormatAt<Args...>& f, Args&&... args) {
  if (!enabled(level)) return;
  if constexpr (sizeof...(Args) == 0) {
    dispatch(level, f.where, detail::text(f.format));
  } else {
    dispatch(level, f.where, fmt::format(f.format, std::forward<Args>(args)...));
  }
}
}  // namespace detail

template <typename... Args>
void debug(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  detail::log<Args...>(Level::Debug, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  detail::log<Args...>(Level::Info, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warning(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  detail::log<Args...>(Level::Warning, f, std::forward<Args>(args)...);
}
template <typename... Args>
void error(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  detail::log<Args...>(Level::Error, f, std::forward<Args>(args)...);
}

// The crash operation: never returns.
template <typename... Args>
[[noreturn]] void crash(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    crashWithMessage(f.where, detail::text(f.format));
  } else {
    crashWithMessage(f.where, fmt::format(f.format, std::forward<Args>(args)...));
  }
}

}  // namespace quorlet::logging
