#include "merge/line_reader.h"

#include <fcntl.h>

#include <cstring>

namespace quorlet {
namespace {

constexpr size_t kChunkSize = 64 * 1024;

}  // namespace

LineReader::LineReader(File file)
    : file_(std::move(file)), chunk_(std::make_unique<char[]>(kChunkSize)) {}

Result<LineReader> LineReader::open(const std::string& path) {
  auto file = File::open(path, O_RDONLY);
  if (!file) return tl::unexpected(file.error());
  return LineReader(std::move(*file));
}

Result<std::optional<std::string_view>> LineReader::next() {
  line_.clear();
  for (;;) {
    if (chunkPos_ < chunkEnd_) {
      const char* start = chunk_.get() + chunkPos_;
      const size_t available = chunkEnd_ - chunkPos_;
      if (const void* feed = std::memchr(start, '\n', available)) {
        const size_t length = static_cast<size_t>(static_cast<const char*>(feed) - start);
        line_.append(start, length);
        chunkPos_ += length + 1;
        lineEnded_ = true;
        ++lineNumber_;
        return std::optional<std::string_view>(line_);
      }
      line_.append(start, available);
      chunkPos_ = chunkEnd_;
    }
    if (!atEnd_) {
      auto n = file_.read(chunk_.get(), kChunkSize);
      if (!n) return tl::unexpected(n.error());
      chunkPos_ = 0;
      chunkEnd_ = *n;
      atEnd_ = *n == 0;
      continue;
    }
    if (line_.empty()) return std::optional<std::string_view>();
    lineEnded_ = false;
    ++lineNumber_;
    return std::optional<std::string_view>(line_);
  }
}

}  // namespace quorlet
