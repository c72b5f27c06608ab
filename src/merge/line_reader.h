#pragma once

// Reading a report one line at a time. Reports can be far larger than memory: the reader holds
// the current line and one read buffer, whatever the file's size, so its memory is bounded by
// the longest line.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace quorlet {

// Owns its file. Not safe for concurrent use.
class LineReader {
 public:
  // The error reads "open <path>: <reason>".
  static Result<LineReader> open(const std::string& path);

  // The next line without its line feed, valid until the next call; nothing at the end of the
  // file. A last line that has no line feed is still returned (see lineEnded). The error reads
  // "read <path>: <reason>".
  Result<std::optional<std::string_view>> next();

  // Whether the line last returned ended with a line feed: false only for a last line cut short.
  bool lineEnded() const { return lineEnded_; }

  // The 1-based number of the line last returned.
  size_t lineNumber() const { return lineNumber_; }

 private:
  explicit LineReader(File file);

  File file_;
  std::unique_ptr<char[]> chunk_;  // what the last read brought, from chunkPos_ to chunkEnd_
  size_t chunkPos_ = 0;
  size_t chunkEnd_ = 0;
  bool atEnd_ = false;
  std::string line_;
  bool lineEnded_ = false;
  size_t lineNumber_ = 0;
};

}  // namespace quorlet
