#pragma once

// The lock a run holds on its output directory from preparing it to its end, so that a second
// run on the same directory fails at once instead of writing into the same report, or moving the
// first run's directory aside. It is an advisory lock (flock) on the file ".quorlet.lock" in the
// directory (common/run_files.h), which holds the pid of the run that has it, so that a second
// run can name it. Letting the lock go removes the file, wherever the directory has been moved
// meanwhile: a finished run leaves only its report. A process that dies loses the lock with it;
// the file it leaves is taken over by the next run.
//
// A lock is taken by one thread and let go once; not for concurrent use.

#include <optional>
#include <string>

#include "common/error.h"
#include "common/file.h"

namespace quorlet {

class OutputLock {
 public:
  // The lock of the directory at `dir`, its file made when missing. Another process holding it
  // is the error "output directory[DIR] is in use by another run (pid N)" (without the pid when
  // the file does not tell it yet), code Refused; any other failure reads "lock output
  // directory[DIR] failed[<reason>]".
  static Result<OutputLock> acquire(const std::string& dir);

  // The same for whatever is at `dir` now: none when there is nothing there or not a directory,
  // or when a directory there that has no lock file cannot be given one (written by nobody who
  // locks it).
  static Result<std::optional<OutputLock>> acquireExisting(const std::string& dir);

  OutputLock(OutputLock&& other) noexcept = default;
  OutputLock& operator=(OutputLock&& other) noexcept;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  // Lets the lock go (see release).
  ~OutputLock();

  // Removes the lock file from the directory, wherever it is now, and lets the lock go. Later
  // calls do nothing.
  void release();

  // On a file system that has no locks (flock refused as unsupported), the lock is its file
  // alone, which keeps no second run out: why ("flock PATH: operation not supported"), for the
  // driver to warn of. Empty for a real lock.
  const std::string& unlocked() const { return unlocked_; }

 private:
  OutputLock(File dir, File lock, std::string unlocked)
      : dir_(std::move(dir)), lock_(std::move(lock)), unlocked_(std::move(unlocked)) {}

  File dir_;   // the directory, opened: it follows the directory when it is moved aside
  File lock_;  // the lock file, locked
  std::string unlocked_;
};

}  // namespace quorlet
