#pragma once

// The checks of the loaded settings, all made before the output directory is touched.

#include <functional>

#include "common/environment.h"
#include "common/error.h"
#include "config/run_options.h"

namespace quorlet {

// The region of a side whose credentials come from the default chain and whose configuration
// leaves `region` empty: AWS_REGION, AWS_DEFAULT_REGION or the selected profile's `region`, empty
// when none says. The driver supplies it (the shared AWS files are the auth library's to read).
using ChainRegionLookup = std::function<Result<std::string>(const EndpointOptions& endpoint)>;

// Checks each side's credential_source and profile, and the keys that go with them; applies the
// credential overrides of the environment to the sides that use the configured keys
// (SOURCE_ACCESS_KEY_ID, SOURCE_SECRET_ACCESS_KEY, TARGET_ACCESS_KEY_ID,
// TARGET_SECRET_ACCESS_KEY when not empty); fills an empty region of a default-chain side from
// `chainRegion` (none without one); refuses settings an endpoint cannot work without and fills
// empty secret access keys with the placeholder where allowed: the source first, then the target;
// then checks the ranges of the top-level settings that have one, and resolves worker_index
// (JOB_COMPLETION_INDEX, else AWS_BATCH_JOB_ARRAY_INDEX, else 0, when the file leaves it out). The
// first failure ends it; its text is the message the driver prints.
Status validateOptions(RunOptions& options, const Environment& environment,
                       const ChainRegionLookup& chainRegion = {});

// Fails unless check_mode is exactly "source" or "target".
Status validateCheckMode(const RunOptions& options);

}  // namespace quorlet
