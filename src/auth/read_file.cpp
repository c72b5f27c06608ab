#include "auth/read_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorlet {
namespace {

// Files the chain reads are a few kilobytes; anything this large is not one of them.
constexpr size_t kMaxFileBytes = 16 << 20;

// errno on failure, with ENOENT kept apart for readFileIfPresent.
tl::expected<std::string, int> readRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  std::string out;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return tl::unexpected(err);
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxFileBytes) {
      ::close(fd);
      return tl::unexpected(EFBIG);
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string readError(const std::string& path, int err) {
  return fmt::format("cannot read {}: {}", path, std::strerror(err));
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  auto content = readRaw(path);
  if (!content) return fail(readError(path, content.error()));
  return std::move(*content);
}

Result<std::optional<std::string>> readFileIfPresent(const std::string& path) {
  auto content = readRaw(path);
  if (!content && content.error() == ENOENT) return std::optional<std::string>();
  if (!content) return fail(readError(path, content.error()));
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
