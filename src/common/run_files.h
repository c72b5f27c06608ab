#pragma once

// The files a run keeps for itself in its output directory, beside the report and the repair
// file: the checkpoint (report/checkpoint_file.h), the temporary file each checkpoint is written
// to before it replaces the last one, and the lock that keeps a second run out
// (config/output_lock.h). The report and the repair file must not take one of these names: the
// run would write over them, or remove them with the checkpoint at its end.

#include <array>
#include <string_view>

namespace quorlet {

inline constexpr std::string_view kOutputLockFileName = ".quorlet.lock";

inline constexpr std::array<std::string_view, 3> kRunFileNames = {
    "checkpoint.json", "checkpoint.json.tmp", kOutputLockFileName};

}  // namespace quorlet
