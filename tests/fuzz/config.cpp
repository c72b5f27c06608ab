// The configuration loader, with the TOML parser compiled into this target (instrumented, its
// assertions on). Input: the file's text.
//
// Properties beyond "no crash, no undefined behaviour, no assertion": a refused text is refused
// with its line ("line N..."); a loaded one has every setting within the ranges the rest of the
// program relies on.

#include <string_view>

#include "check.h"
#include "config/load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loaded = loadFromText(text);
  if (!loaded) {
    FUZZ_REQUIRE(loaded.error().message.starts_with("line "), text, loaded.error().message);
    return 0;
  }
  const RunOptions& o = *loaded;
  FUZZ_REQUIRE(!o.logLevel.empty() && !o.diffOutputFile.empty() && !o.diffOutputJson.empty() &&
                   !o.checkMode.empty() && !o.placeholderSecretAccessKey.empty(),
               text);
  FUZZ_REQUIRE(o.qpsFull >= 1 && o.qpsFullBatchNum >= 1 && o.scanParallel >= 1 &&
                   o.checkParallel >= 1 && o.sample >= 0,
               text);
  for (const EndpointOptions* e : {&o.source, &o.target}) {
    FUZZ_REQUIRE(e->maxConnections >= 1 && e->requestTimeoutMs >= 1 && e->connectTimeoutMs >= 1,
                 text);
  }
  return 0;
}
