// The configuration loader, with the TOML parser compiled into this target (instrumented, its
// assertions on). Input: the file's text.
//
// Properties beyond "no crash, no undefined behaviour, no assertion": a refused text is refused
// with its line ("line N..."); a loaded one warns of each unknown key by name and line, and is
// either refused by validation as invalid input or validates to settings within the ranges the
// rest of the program relies on, upper bounds included.

#include <optional>
#include <string_view>

#include "check.h"
#include "config/load.h"
#include "config/unknown_keys.h"
#include "config/validate.h"

namespace {

class NoEnvironment final : public quorlet::Environment {
 public:
  std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loaded = loadFromText(text);
  if (!loaded) {
    FUZZ_REQUIRE(loaded.error().message.starts_with("line "), text, loaded.error().message);
    return 0;
  }
  for (const UnknownKey& unknown : loaded->unknownKeys()) {
    const std::string warning = unknownKeyWarning(unknown);
    FUZZ_REQUIRE(unknown.line >= 1 && warning.starts_with("unknown key ") &&
                     warning.find(" (line " + std::to_string(unknown.line) + ") ignored") !=
                         std::string::npos,
                 text, warning);
  }
  const NoEnvironment environment;
  auto validated = validateOptions(*loaded, environment);
  if (!validated) {
    FUZZ_REQUIRE(validated.error().is(ErrorCode::InvalidInput), text, validated.error().message);
    return 0;
  }
  const Settings& o = *validated;
  FUZZ_REQUIRE(!o.diffOutputFile.empty() && !o.diffOutputJson.empty() &&
                   !o.placeholderSecretAccessKey.empty() && !o.source.table.empty() &&
                   !o.target.table.empty(),
               text);
  FUZZ_REQUIRE(o.qpsFull >= 1 && o.qpsFullBatchNum >= 1 && o.scanParallel >= 1 &&
                   o.checkParallel >= 1 && o.sample >= 0,
               text);
  FUZZ_REQUIRE(o.qpsFull <= 1000000000 && o.qpsFullBatchNum <= 1000000 && o.scanParallel <= 500 &&
                   o.checkParallel <= 10000 && o.sample <= 1000000000000 &&
                   o.maxErrors <= 1000000000000,
               text);
  FUZZ_REQUIRE(o.diffOutputJson.find('/') == std::string::npos && o.diffOutputJson != "." &&
                   o.diffOutputJson != ".." && o.diffOutputJson.find('\0') == std::string::npos,
               text, o.diffOutputJson);
  FUZZ_REQUIRE(
      o.workerIndex >= 0 && o.workerIndex < o.workerCount && o.totalSegments >= o.workerCount,
      text);
  for (const EndpointSettings* e : {&o.source, &o.target}) {
    FUZZ_REQUIRE(e->maxConnections >= 1 && e->requestTimeoutMs >= 1 && e->connectTimeoutMs >= 1,
                 text);
    FUZZ_REQUIRE(e->maxConnections <= 10000 && e->requestTimeoutMs <= 2147483647 &&
                     e->connectTimeoutMs <= 2147483647,
                 text);
  }
  return 0;
}
