#include "startup/load_settings.h"

#include "auth/chain.h"
#include "config/load.h"
#include "config/unknown_keys.h"
#include "config/validate.h"
#include "run/run.h"
#include "startup/words.h"

namespace quorlet {

Result<Settings> loadSettings(const std::string& path, const Environment& environment,
                              const SettingsHooks& hooks) {
  auto loaded = loadFromFile(path);
  if (!loaded) return tl::unexpected(loadFailed(path, loaded.error()));
  if (hooks.loaded) hooks.loaded(*loaded);
  // Before the checks, which may refuse the file.
  for (const UnknownKey& unknown : loaded->unknownKeys()) hooks.warn(unknownKeyWarning(unknown));

  const ChainRegionLookup chainRegion = [&environment](std::string_view region,
                                                       std::string_view profile) {
    return resolveChainRegion(std::string(region), std::string(profile), environment);
  };
  auto validated = validateOptions(*loaded, environment, chainRegion);
  if (!validated) return tl::unexpected(optionsCheckFailed(validated.error()));
  if (Status usable = checkEndpoints(*validated); !usable) {
    return tl::unexpected(optionsCheckFailed(usable.error()));
  }
  return validated;
}

}  // namespace quorlet
