#pragma once

// The settings a check runs with, as quorlet and quorlet-plan both get them: the configuration
// file loaded, its unknown keys warned of, every option checked and the endpoints' addresses
// with them. Nothing is touched outside the file: the output directory is the caller's.
//
// Thread-compatible; the hooks are called on the calling thread, before it returns.

#include <functional>
#include <string>

#include "common/environment.h"
#include "common/error.h"
#include "config/raw_options.h"
#include "config/settings.h"

namespace quorlet {

struct SettingsHooks {
  // Called once the file has loaded, before anything is said of it (quorlet starts its log here,
  // at the level the file asks for). May be empty.
  std::function<void(const RawOptions& loaded)> loaded;
  // Says the warning for a key no option has: ignored, so that a file written for another
  // version still loads; said, so that a misspelt key is not taken for a setting in use.
  std::function<void(const std::string& warning)> warn;
};

// The failures come worded for the user (startup/words.h), their codes kept.
Result<Settings> loadSettings(const std::string& path, const Environment& environment,
                              const SettingsHooks& hooks);

}  // namespace quorlet
