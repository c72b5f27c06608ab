#pragma once

// The checkpoint file of a run that keeps one (resume): "checkpoint.json" in the output directory,
// replaced whole at each save (written to a temporary file, flushed to the device, renamed over
// the old one, the directory flushed too), so that a crash at any moment leaves either the old
// checkpoint or the new one.

#include <optional>
#include <string>

#include "common/error.h"
#include "report/checkpoint.h"

namespace quorlet {

// Where checkpoints go: the run's file, or a test's fake.
class CheckpointStore {
 public:
  virtual ~CheckpointStore() = default;
  virtual Status save(const Checkpoint& checkpoint) = 0;
};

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

}  // namespace quorlet
