#include "config/output_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/file.h"
#include "common/os_error.h"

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
  // Each round but the last may find that another run made the directory first: its lock
  // decides between the two.
  for (int round = 0;; ++round) {
    const bool lastRound = round + 1 == kPrepareRounds;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
      if (int err = makeDir(path)) {
        if (err == EEXIST && !lastRound) continue;
        return fail(fmt::format("mkdir diff_output_file[{}] failed[{}]", path,
                                osError("mkdir", path, err)));
      }
      return OutputLock::acquire(path);
    }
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
      return fail(fmt::format(
          "diff_output_file dir[{}] rename to newFile[{}] failed[{}], need to be removed manually",
          path, newName, osError("rename", path, newName, err)));
    }
    // What was moved aside keeps no lock file of this run's.
    if (held) held->release();
    held.reset();
    if (int err = makeDir(path)) {
      if (err == EEXIST && !lastRound) continue;
      return fail(fmt::format("mkdir diff_output_file[{}] again failed[{}]", path,
                              osError("mkdir", path, err)));
    }
    return OutputLock::acquire(path);
  }
}

}  // namespace quorlet
