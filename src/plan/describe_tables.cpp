#include "plan/describe_tables.h"

#include <fmt/format.h>

#include "common/text.h"
#include "run/clients.h"

namespace quorlet {

Result<DescribedTables> describeTables(const Settings& settings, const Environment& environment,
                                       Clock& clock) {
  CurlTransport sourceTransport(curlSettings(settings.source));
  auto source =
      makeClient("source", settings.source, settings, sourceTransport, environment, clock);
  if (!source) {
    return rewrap(source.error(),
                  fmt::format("create source dynamodb session failed[{}]", source.error().message));
  }
  CurlTransport targetTransport(curlSettings(settings.target));
  auto target =
      makeClient("target", settings.target, settings, targetTransport, environment, clock);
  if (!target) {
    return rewrap(target.error(),
                  fmt::format("create target dynamodb session failed[{}]", target.error().message));
  }
  auto sourceTable = (*source)->describeTable(settings.source.table);
  auto targetTable = (*target)->describeTable(settings.target.table);
  std::string failures;
  for (const auto& [table, answer] : {std::pair{&settings.source.table, &sourceTable},
                                      std::pair{&settings.target.table, &targetTable}}) {
    if (*answer) continue;
    if (!failures.empty()) failures += '\n';
    failures +=
        fmt::format("DescribeTable failed for {}: {}", *table, joinLines(answer->error().message));
  }
  if (!failures.empty()) return fail(failures);
  return DescribedTables{std::move(*sourceTable), std::move(*targetTable)};
}

}  // namespace quorlet
