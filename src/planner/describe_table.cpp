#include "planner/describe_table.h"

#include <optional>
#include <utility>

#include "dynamo/key_schema.h"
#include "flow/thread_start.h"

namespace quorlet {

namespace {

// The description as the service answered it, told of only afterwards, so that two asked at once
// are told of in the order of the sides.
DescribedTable described(const std::string& table, Result<TableDescription> answer,
                         CheckEvents& events) {
  DescribedTable described;
  described.name = table;
  if (!answer) {
    events.tell(events::DescribeFailed{table, answer.error().message});
    described.unreachable = !answer.error().is(ErrorCode::NotFound);
    return described;
  }
  described.keys = tableKeysOf(table, *answer);
  described.answer = std::move(*answer);
  return described;
}

}  // namespace

DescribedTable describeTable(DynamoClient& client, const std::string& table, CheckEvents& events) {
  return described(table, client.describeTable(table), events);
}

CheckPlan planCheck(const Settings& settings, CheckSides sides, DynamoClient& source,
                    DynamoClient& target, CheckEvents& events) {
  // The two requests go at once, each on its side's own connections: a run starts a round trip
  // sooner. When no thread can be had for the target's, they go one after the other.
  std::optional<Result<TableDescription>> targetAnswer;
  auto asking = startThread("describe",
                            [&] { targetAnswer = target.describeTable(settings.target.table); });
  auto sourceAnswer = source.describeTable(settings.source.table);
  if (asking) {
    asking->join();
  } else {
    targetAnswer = target.describeTable(settings.target.table);
  }
  DescribedTable sourceTable = described(settings.source.table, std::move(sourceAnswer), events);
  DescribedTable targetTable =
      described(settings.target.table, std::move(*targetAnswer), events);
  return buildPlan(settings, std::move(sides), std::move(sourceTable), std::move(targetTable));
}

}  // namespace quorlet
