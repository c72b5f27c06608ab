#pragma once

// How start-up words what stops a program before its check begins, for quorlet and quorlet-plan
// alike. Each failure keeps its ErrorCode; only its text is wrapped.

#include <string>

#include "common/error.h"

namespace quorlet {

// "load config file[PATH] failed: MESSAGE": the configuration file cannot be read or parsed.
Error loadFailed(const std::string& path, const Error& error);

// "Conf.Options check failed: MESSAGE": an option refused, or what an option names (an
// endpoint, the output directory) unusable.
Error optionsCheckFailed(const Error& error);

// Preparing or locking the output directory failed. Another run holding its lock is no option
// error and is said in the lock's own words ("output directory[DIR] is in use by another run
// (pid N)"); every other failure is optionsCheckFailed.
Error outputDirFailed(const Error& error);

}  // namespace quorlet
