#include "config/output_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "common/os_error.h"
#include "common/run_files.h"

namespace quorlet {
namespace {

// Each round finds the lock file replaced or the directory moved since it was opened (by a run
// that let its lock go, or moved a directory aside, meanwhile); a few rounds always suffice
// unless something keeps doing that.
constexpr int kRounds = 8;

std::string lockPath(const std::string& dir) {
  std::size_t end = dir.size();
  while (end > 1 && dir[end - 1] == '/') --end;
  std::string path = dir.substr(0, end);
  if (path != "/") path += '/';
  path += kOutputLockFileName;
  return path;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

tl::unexpected<Error> lockFailure(const std::string& dir, const std::string& reason) {
  return fail(ErrorCode::Io, fmt::format("lock output directory[{}] failed[{}]", dir, reason));
}

// The pid the holder wrote, if it has by now.
std::string holderText(int lockFd) {
  char buffer[32];
  const ssize_t n = retryOnEintr([&] { return ::pread(lockFd, buffer, sizeof buffer, 0); });
  if (n <= 0) return "";
  std::string_view text(buffer, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  long pid = 0;
  auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || at != text.data() + text.size() || pid <= 0) return "";
  return fmt::format(" (pid {})", pid);
}

enum class Existing { Required, IfThere };

// One try at the lock.
struct Attempt {
  enum State {
    Locked,   // dir and lock hold it
    Nothing,  // no directory there, or none that can be given a lock file (Existing::IfThere)
    Changed,  // the directory or its lock file changed under the try: to be made again
  } state = Nothing;
  File dir;
  File lock;
  std::string unlocked;  // why the file could not be locked, on a file system without locks
};

Result<Attempt> tryLock(const std::string& dir, Existing existing) {
  const std::string path = lockPath(dir);
  const std::string name(kOutputLockFileName);
  const int dirFd =
      retryOnEintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dirFd < 0) {
    const int err = errno;
    if (existing == Existing::IfThere && (err == ENOENT || err == ENOTDIR)) return Attempt{};
    return lockFailure(dir, osError("open", dir, err));
  }
  Attempt attempt;
  attempt.dir = File::adopt(dirFd, dir);
  int lockFd = retryOnEintr([&] {
    return ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
  if (lockFd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A directory this run cannot write to: a lock file already there can still be locked.
    const int createErr = errno;
    lockFd = retryOnEintr(
        [&] { return ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
    if (lockFd < 0 && errno == ENOENT) {
      if (existing == Existing::IfThere) return Attempt{};
      errno = createErr;
    }
  }
  if (lockFd < 0) return lockFailure(dir, osError("open", path, errno));
  attempt.lock = File::adopt(lockFd, path);
  if (retryOnEintr([&] { return ::flock(lockFd, LOCK_EX | LOCK_NB); }) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      return fail(ErrorCode::Refused, fmt::format("output directory[{}] is in use by another run{}",
                                                  dir, holderText(lockFd)));
    }
    // A file system without locks (some network and FUSE ones) must not stop every run on it.
    if (err != ENOLCK && err != EOPNOTSUPP && err != ENOSYS && err != EINVAL) {
      return lockFailure(dir, osError("flock", path, err));
    }
    attempt.unlocked = osError("flock", path, err);
  }
  // Locked: but is it still the file of this name, in the directory of this name?
  struct stat locked {};
  struct stat named {};
  struct stat opened {};
  struct stat current {};
  if (::fstat(lockFd, &locked) != 0 ||
      ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(dirFd, &opened) != 0 || ::stat(dir.c_str(), &current) != 0 ||
      !sameFile(locked, named) || !sameFile(opened, current)) {
    attempt.state = Attempt::Changed;
    return attempt;
  }
  // For a second run to name this one.
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(lockFd, 0) == 0) {
    static_cast<void>(::pwrite(lockFd, pid.data(), pid.size(), 0));
  }
  attempt.state = Attempt::Locked;
  return attempt;
}

// Tries until the lock is taken, or found held, or there is nothing to lock.
Result<Attempt> lockDir(const std::string& dir, Existing existing) {
  for (int round = 0; round < kRounds; ++round) {
    auto attempt = tryLock(dir, existing);
    if (!attempt || attempt->state != Attempt::Changed) return attempt;
  }
  return fail(ErrorCode::Refused,
              fmt::format("output directory[{}] is in use by another run", dir));
}

}  // namespace

Result<std::optional<OutputLock>> OutputLock::acquireExisting(const std::string& dir) {
  auto attempt = lockDir(dir, Existing::IfThere);
  if (!attempt) return tl::unexpected(attempt.error());
  if (attempt->state != Attempt::Locked) return std::nullopt;
  return std::optional<OutputLock>(
      OutputLock(std::move(attempt->dir), std::move(attempt->lock), std::move(attempt->unlocked)));
}

Result<OutputLock> OutputLock::acquire(const std::string& dir) {
  auto attempt = lockDir(dir, Existing::Required);
  if (!attempt) return tl::unexpected(attempt.error());
  return OutputLock(std::move(attempt->dir), std::move(attempt->lock),
                    std::move(attempt->unlocked));
}

OutputLock& OutputLock::operator=(OutputLock&& other) noexcept {
  if (this != &other) {
    release();
    dir_ = std::move(other.dir_);
    lock_ = std::move(other.lock_);
    unlocked_ = std::move(other.unlocked_);
  }
  return *this;
}

OutputLock::~OutputLock() {
  release();
}

void OutputLock::release() {
  if (!lock_.isOpen()) return;
  // Removed while still locked: a run that opened it meanwhile finds it held, one that comes
  // later makes a file of its own.
  static_cast<void>(::unlinkat(dir_.fd(), std::string(kOutputLockFileName).c_str(), 0));
  lock_.close();
  dir_.close();
}

}  // namespace quorlet
