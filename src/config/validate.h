#pragma once

// From a file as written to the settings of a run: defaults, the environment's overrides and
// every check, all made before the output directory is touched.

#include <functional>
#include <string_view>

#include "common/environment.h"
#include "common/error.h"
#include "config/raw_options.h"
#include "config/settings.h"

namespace quorlet {

// The region of a side whose credentials come from the default chain and whose configuration
// leaves `region` empty: AWS_REGION, AWS_DEFAULT_REGION or the selected profile's `region`, empty
// when none says. The driver supplies it (the shared AWS files are the auth library's to read).
using ChainRegionLookup =
    std::function<Result<std::string>(std::string_view region, std::string_view profile)>;

// The console's level as the file sets it, its default laid under it: wanted before the settings
// are checked, so that the log is up to say what is wrong with them.
LogLevel logLevelOf(const RawOptions& raw);

// Lays the file's values over the defaults (config/option_table.h), then checks and completes
// them: each side's credential_source and profile and the keys that go with them, with the
// credential overrides of the environment (SOURCE_ACCESS_KEY_ID, SOURCE_SECRET_ACCESS_KEY,
// TARGET_ACCESS_KEY_ID, TARGET_SECRET_ACCESS_KEY when not empty) for the sides that use the
// configured keys; an empty region of a default-chain side from `chainRegion` (none without one);
// the settings an endpoint cannot work without, with empty secret access keys filled with the
// placeholder where allowed: the source first, then the target; then the range or choices of
// every top-level setting that has one, in the table's order, worker_index resolved from
// JOB_COMPLETION_INDEX, else AWS_BATCH_JOB_ARRAY_INDEX, else 0 when the file leaves it out; and
// last check_mode. The first failure ends it, with the code InvalidInput; its text is the message
// the driver prints.
Result<Settings> validateOptions(const RawOptions& raw, const Environment& environment,
                                 const ChainRegionLookup& chainRegion = {});

}  // namespace quorlet
