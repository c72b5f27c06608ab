#pragma once

// The checkpoint file of a run that keeps one (resume): "checkpoint.json" in the output directory,
// replaced whole at each save (written to a temporary file, flushed to the device, renamed over
// the old one, the directory flushed too), so that a crash at any moment leaves either the old
// checkpoint or the new one. Also the thread that saves one every few seconds.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "check/checkpoint.h"
#include "check/page_ledger.h"
#include "common/error.h"

namespace quorlet {

class CheckpointFile final : public CheckpointStore {
 public:
  // The checkpoint of the output directory `dir`.
  explicit CheckpointFile(const std::string& dir);

  const std::string& path() const { return path_; }

  // The checkpoint there, or none when there is no file. An unreadable one is an error whose
  // text reads "checkpoint[PATH] unreadable[<reason>]".
  Result<std::optional<Checkpoint>> load() const;

  // Called by one thread at a time (the ledger saves in order).
  Status save(const Checkpoint& checkpoint) override;

  // Removes the file (a finished run leaves none behind, so that the next run starts afresh).
  Status remove() const;

 private:
  std::string dir_;
  std::string path_;
  std::string temporary_;
};

// Saves the ledger's checkpoint every `interval` on a thread of its own, from construction until
// destruction.
class CheckpointKeeper {
 public:
  static constexpr std::chrono::seconds kInterval{5};

  explicit CheckpointKeeper(PageLedger& ledger, std::chrono::milliseconds interval = kInterval);
  ~CheckpointKeeper();

  CheckpointKeeper(const CheckpointKeeper&) = delete;
  CheckpointKeeper& operator=(const CheckpointKeeper&) = delete;

 private:
  void loop();

  PageLedger& ledger_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorlet
