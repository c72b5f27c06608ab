#include "planner/describe_table.h"

#include <utility>

#include "dynamo/key_schema.h"

namespace quorlet {

DescribedTable describeTable(DynamoClient& client, const std::string& table, CheckEvents& events) {
  DescribedTable described;
  described.name = table;
  auto answer = client.describeTable(table);
  if (!answer) {
    events.tell(events::DescribeFailed{table, answer.error().message});
    described.unreachable = !answer.error().is(ErrorCode::NotFound);
    return described;
  }
  described.keys = tableKeysOf(table, *answer);
  described.answer = std::move(*answer);
  return described;
}

CheckPlan planCheck(const Settings& settings, CheckSides sides, DynamoClient& source,
                    DynamoClient& target, CheckEvents& events) {
  DescribedTable sourceTable = describeTable(source, settings.source.table, events);
  DescribedTable targetTable = describeTable(target, settings.target.table, events);
  return buildPlan(settings, std::move(sides), std::move(sourceTable), std::move(targetTable));
}

}  // namespace quorlet
