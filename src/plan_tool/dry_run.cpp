/*
 * Makes both sides' clients, lets planCheck describe the two tables through them, and returns
 * either the plan or one error. planCheck hands back a plan even when a description fails and
 * reports the failure only as an event. So a local listener gathers those events, and its text
 * decides which of the two the caller gets.
 */
#include "plan_tool/dry_run.h"

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <variant>

#include "clients/clients.h"
#include "common/text.h"
#include "planner/describe_table.h"
#include "planner/plan_builder.h"

namespace quorlet {
namespace {

// Keeps what quorlet would log of the descriptions that failed, one line each.
class DescribeFailures final : public CheckEvents {
 public:
  void tell(const CheckEvent& event) override {
    const auto* failed = std::get_if<events::DescribeFailed>(&event);
    if (!failed) return;
    if (!lines_.empty()) lines_ += '\n';
    lines_ +=
        fmt::format("DescribeTable failed for {}: {}", failed->table, joinLines(failed->error));
  }
  bool detailed() const override { return false; }

  const std::string& lines() const { return lines_; }

 private:
  std::string lines_;
};

}  // namespace

Result<CheckPlan> dryRun(const Settings& settings, const Environment& environment, Clock& clock) {
  auto clients = makeClients(settings, environment, clock);
  if (!clients) return tl::unexpected(clients.error());
  DescribeFailures failures;
  CheckPlan plan =
      planCheck(settings, checkSides(settings), *clients->source, *clients->target, failures);
  if (!failures.lines().empty()) {
    // NotFound needs every failed table to be a missing one: a missing source beside an
    // unreachable target gives Other.
    const bool missing = !plan.source.unreachable && !plan.target.unreachable;
    return fail(missing ? ErrorCode::NotFound : ErrorCode::Other, failures.lines());
  }
  return plan;
}

}  // namespace quorlet
