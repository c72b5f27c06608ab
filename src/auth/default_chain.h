#pragma once

// The credentials of one side of the run that uses the default chain: the five providers over
// libcurl and /bin/sh, behind the renewing cache, all owned together.

#include <memory>

#include "auth/caching_provider.h"
#include "auth/chain.h"
#include "common/clock.h"
#include "common/environment.h"

namespace quorlet {

// Nothing is fetched yet: the first get() or current() asks the chain. `environment` and `clock`
// must outlive the result.
std::shared_ptr<CachingCredentialsProvider> makeDefaultChainSource(const ChainSettings& settings,
                                                                   const Environment& environment,
                                                                   const Clock& clock);

}  // namespace quorlet
