#include "run/start.h"

#include "check/checker.h"
#include "config/options.h"
#include "dynamo/session.h"
#include "log/log.h"

namespace {
constexpr int kMaxRetries = 3;
}

void Start() {
  auto sourceHttp = buildHTTPClient(Opts.SourceInsecureSkipVerify, Opts.SourceMaxConnections,
                                    Opts.SourceRequestTimeoutMs, Opts.SourceConnectTimeoutMs);
  auto source =
      buildSession(Opts.SourceAccessKeyID, Opts.SourceSecretAccessKey, Opts.SourceSessionToken,
                   Opts.SourceRegion, sourceHttp, Opts.SourceEndpointUrl, kMaxRetries);
  if (!source) logging::crash("create source dynamodb session failed[{}]", source.error().message);

  auto targetHttp = buildHTTPClient(Opts.TargetInsecureSkipVerify, Opts.TargetMaxConnections,
                                    Opts.TargetRequestTimeoutMs, Opts.TargetConnectTimeoutMs);
  auto target =
      buildSession(Opts.TargetAccessKeyID, Opts.TargetSecretAccessKey, Opts.TargetSessionToken,
                   Opts.TargetRegion, targetHttp, Opts.TargetEndpointUrl, kMaxRetries);
  if (!target) logging::crash("create target dynamodb session failed[{}]", target.error().message);

  auto checker = NewChecker(std::move(*source), std::move(*target));
  if (auto ran = checker->Run(); !ran) {
    logging::crash("checker runs failed[{}]", ran.error().message);
  }
}
