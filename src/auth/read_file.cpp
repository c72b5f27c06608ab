#include "auth/read_file.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cctype>

#include "common/file.h"

namespace quorlet {
namespace {

// Files the chain reads are a few kilobytes; anything this large is not one of them.
constexpr size_t kMaxFileBytes = 16 << 20;

// "cannot read PATH: REASON" from File's "OP PATH: reason", keeping the error's code. The chain's
// messages have always carried the reason as the C library words it, capital first.
tl::unexpected<Error> readError(const std::string& path, const Error& error) {
  std::string reason = error.message;
  const size_t at = reason.find(path + ": ");
  if (at != std::string::npos) reason.erase(0, at + path.size() + 2);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  }
  return rewrap(error, fmt::format("cannot read {}: {}", path, reason));
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  auto file = File::open(path, O_RDONLY);
  if (!file) return readError(path, file.error());
  auto content = file->readAll(kMaxFileBytes);
  if (!content) return readError(path, content.error());
  return std::move(*content);
}

Result<std::optional<std::string>> readFileIfPresent(const std::string& path) {
  auto content = readWholeFile(path);
  if (!content && content.error().is(ErrorCode::NotFound)) return std::optional<std::string>();
  if (!content) return tl::unexpected(content.error());
  return std::optional<std::string>(std::move(*content));
}

std::string_view trimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string expandHome(const std::string& path, const std::string& home) {
  if (home.empty() || path.empty() || path[0] != '~') return path;
  if (path.size() == 1 || path[1] == '/') return home + path.substr(1);
  return path;
}

}  // namespace quorlet
