#pragma once

// The checks of the loaded settings that come before anything is touched, and the check of the
// check mode that the driver makes once the output directory is prepared.

#include "common/environment.h"
#include "common/error.h"
#include "config/run_options.h"

namespace quorlet {

// Applies the credential overrides of the environment (SOURCE_ACCESS_KEY_ID,
// SOURCE_SECRET_ACCESS_KEY, TARGET_ACCESS_KEY_ID, TARGET_SECRET_ACCESS_KEY when not empty),
// refuses settings an endpoint cannot work without and fills empty secret access keys with the
// placeholder where allowed: the source first, then the target; then checks the ranges of the
// top-level settings that have one. The first failure ends it; its text is the message the driver
// prints.
Status validateOptions(RunOptions& options, const Environment& environment);

// Fails unless check_mode is exactly "source" or "target".
Status validateCheckMode(const RunOptions& options);

}  // namespace quorlet
