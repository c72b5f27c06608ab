#include "config/output_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "common/file.h"
#include "common/os_error.h"
#include "common/run_files.h"

namespace quorlet {
namespace {

int makeDir(const std::string& path) {
  return retryOnEintr([&] { return ::mkdir(path.c_str(), 0777); }) == 0 ? 0 : errno;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves `from` to `to` without ever replacing an entry at `to`: two runs within one second
// would otherwise let a plain rename overwrite a file moved aside moments before. The one
// replacement allowed is an empty directory at `to` when `from` is itself a directory, which
// rename(2) refuses for anything but an empty directory.
int moveAside(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system (or kernel) without the no-replace flag: look first, then rename. The gap
    // between the two is the best such a system allows.
    struct stat st {};
    if (::lstat(to.c_str(), &st) != 0 && errno == ENOENT) {
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    err = EEXIST;
  }
  if (err == EEXIST && isDirectory(from) && isDirectory(to)) {
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    return errno;
  }
  return err;
}

// "PATH.quorlet-new-PID" beside the output directory (PATH without its trailing slashes), so
// that renaming it into place stays within one directory.
std::string pendingName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return fmt::format("{}.quorlet-new-{}", path.substr(0, end), ::getpid());
}

// This run's fresh output directory while it is made, locked and renamed into place. One that
// is never placed goes again, lock file and all.
class PendingDir {
 public:
  explicit PendingDir(std::string name) : name_(std::move(name)) {}
  PendingDir(const PendingDir&) = delete;
  PendingDir& operator=(const PendingDir&) = delete;
  ~PendingDir() {
    if (!made_) return;
    lock_.reset();  // takes the lock file along
    // A lock that could not be taken may still have left its file.
    static_cast<void>(::unlink((name_ + "/" + std::string(kOutputLockFileName)).c_str()));
    static_cast<void>(::rmdir(name_.c_str()));
  }

  // Makes and locks the directory unless that is done: 0, or the errno of mkdir.
  int make() {
    if (made_) return 0;
    // A stale one of an earlier process of this pid is not this run's to remove or reuse.
    std::string name = name_;
    int err = 0;
    for (int attempt = 1; (err = makeDir(name)) == EEXIST && attempt <= kMaxMoveAsideAttempts;
         ++attempt) {
      name = name_ + "-" + std::to_string(attempt);
    }
    if (err != 0) return err;
    name_ = std::move(name);
    made_ = true;
    auto lock = OutputLock::acquire(name_);
    if (lock) {
      lock_.emplace(std::move(*lock));
    } else {
      lockError_ = lock.error();
    }
    return 0;
  }

  // Renames the directory to `path` without replacing anything there: 0, -1 when it could not
  // be locked (lockError), or the errno of the rename.
  int place(const std::string& path) {
    if (!lock_) return -1;
    if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      made_ = false;
      return 0;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system (or kernel) without the no-replace flag: look first, then rename.
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return EEXIST;
      if (::rename(name_.c_str(), path.c_str()) != 0) return errno;
      made_ = false;
      return 0;
    }
    return err;
  }

  // The lock of the placed directory.
  OutputLock take() { return std::move(*lock_); }
  const Error& lockError() const { return lockError_; }

 private:
  std::string name_;
  bool made_ = false;
  std::optional<OutputLock> lock_;
  Error lockError_;
};

}  // namespace

std::string movedAsideName(const std::string& path, std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &local);
  // "out/" names the directory "out": the stamp goes after its name, not inside it.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end) + "-" + std::string(stamp, n);
}

std::string movedAsideName(const std::string& path, std::chrono::system_clock::time_point now,
                           int attempt) {
  std::string name = movedAsideName(path, now);
  if (attempt > 0) {
    name += '-';
    name += std::to_string(attempt);
  }
  return name;
}

Result<OutputLock> prepareOutputDir(const std::string& path,
                                    std::chrono::system_clock::time_point now,
                                    std::optional<OutputLock> held) {
  // The fresh directory is made and locked under a name of this run's own, then renamed into
  // place: from the moment it has the output name it is held, so another run never takes it for
  // an old one, and a run that loses the race leaves nothing behind.
  PendingDir fresh(pendingName(path));
  // Each round but the last may find that another run put its directory there first: its lock
  // decides between the two.
  for (int round = 0;; ++round) {
    const bool lastRound = round + 1 == kPrepareRounds;
    bool movedAside = false;
    struct stat st {};
    if (!(::stat(path.c_str(), &st) != 0 && errno == ENOENT)) {
      // Another run's directory is never moved aside: only one whose lock this run holds.
      if (!held && S_ISDIR(st.st_mode)) {
        auto locked = OutputLock::acquireExisting(path);
        if (!locked) return tl::unexpected(locked.error());
        held = std::move(*locked);
      }
      // A run in the same second as the last move-aside finds its name taken: the next free one
      // after it has a counter.
      std::string newName;
      int err = 0;
      for (int attempt = 0; attempt <= kMaxMoveAsideAttempts; ++attempt) {
        newName = movedAsideName(path, now, attempt);
        err = moveAside(path, newName);
        if (err != EEXIST && err != ENOTEMPTY) break;
      }
      if (err != 0) {
        return fail(ErrorCode::Io,
                    fmt::format("diff_output_file dir[{}] rename to newFile[{}] failed[{}], need "
                                "to be removed manually",
                                path, newName, osError("rename", path, newName, err)));
      }
      // What was moved aside keeps no lock file of this run's.
      if (held) held->release();
      held.reset();
      movedAside = true;
    }
    // Messages name the output directory, as if it were made in place.
    const char* const again = movedAside ? " again" : "";
    if (int err = fresh.make()) {
      return fail(ErrorCode::Io, fmt::format("mkdir diff_output_file[{}]{} failed[{}]", path, again,
                                             osError("mkdir", path, err)));
    }
    int err = fresh.place(path);
    if (err == 0) return fresh.take();
    if (err < 0) return tl::unexpected(fresh.lockError());
    if ((err == EEXIST || err == ENOTEMPTY) && !lastRound) continue;
    if (err == ENOTEMPTY) err = EEXIST;
    return fail(ErrorCode::Io, fmt::format("mkdir diff_output_file[{}]{} failed[{}]", path, again,
                                           osError("mkdir", path, err)));
  }
}

}  // namespace quorlet
