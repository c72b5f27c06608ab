#include "plan/describe_tables.h"

#include <fmt/format.h>

#include "common/text.h"
#include "run/clients.h"

namespace quorlet {

namespace {

// As quorlet words it.
tl::unexpected<Error> sessionFailure(std::string_view side, const Error& error) {
  return rewrap(error, fmt::format("create {} dynamodb session failed[{}]", side, error.message));
}

}  // namespace

Result<DescribedTables> describeTables(const Settings& settings, const Environment& environment,
                                       Clock& clock) {
  CurlTransport sourceTransport(curlSettings(settings.source));
  if (Status started = sourceTransport.started(); !started) {
    return sessionFailure("source", started.error());
  }
  auto source =
      makeClient("source", settings.source, settings, sourceTransport, environment, clock);
  if (!source) return sessionFailure("source", source.error());
  CurlTransport targetTransport(curlSettings(settings.target));
  if (Status started = targetTransport.started(); !started) {
    return sessionFailure("target", started.error());
  }
  auto target =
      makeClient("target", settings.target, settings, targetTransport, environment, clock);
  if (!target) return sessionFailure("target", target.error());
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
