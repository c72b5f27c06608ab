// The command line, with quoted values. Input: arguments separated by NUL bytes; the whole input
// is also used as one arbitrary text.
//
// Properties: the quoted form of any text unquotes to the same bytes (and is valid UTF-8), and a
// quoted configuration path given as "--config=Q", "-c Q" or "-cQ" is that text. The three
// programs' command lines, read by the one flag parser, never fail without a message; a merge
// goes ahead only with a report and an output path, a plan only with a usable price.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli/args.h"
#include "cli/unquote.h"
#include "merge/merge_args.h"
#include "plan_tool/plan_args.h"
#include "value/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlet;
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> args;
  for (size_t start = 0; start <= text.size() && args.size() < 16;) {
    const size_t end = std::min(text.find('\0', start), text.size());
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const ParseResult parsed = parseArgs(args);
  if (parsed.outcome == ParseOutcome::Error) FUZZ_REQUIRE(!parsed.message.empty(), text);
  const MergeCommandLine merge = parseMergeArgs(args);
  if (merge.outcome == MergeCommandLine::Outcome::Error) FUZZ_REQUIRE(!merge.message.empty(), text);
  if (merge.outcome == MergeCommandLine::Outcome::Run) {
    FUZZ_REQUIRE(!merge.request.reports.empty() && !merge.request.output.empty(), text);
  }
  const PlanCommandLine plan = parsePlanArgs(args);
  if (plan.outcome == PlanCommandLine::Outcome::Error) FUZZ_REQUIRE(!plan.message.empty(), text);
  if (plan.outcome == PlanCommandLine::Outcome::Run && plan.pricePerMillion) {
    FUZZ_REQUIRE(std::isfinite(*plan.pricePerMillion) && *plan.pricePerMillion >= 0, text);
  }

  const std::string quoted = quoteString(text);
  FUZZ_REQUIRE(fuzz::isValidUtf8(quoted), text, quoted);
  const auto unquoted = unquote(quoted);
  FUZZ_REQUIRE(unquoted.has_value() && *unquoted == text, text, quoted);
  const std::vector<std::vector<std::string>> forms = {
      {"--config=" + quoted}, {"-c", quoted}, {"-c" + quoted}, {"-v", "--config", quoted}};
  for (const auto& form : forms) {
    const ParseResult r = parseArgs(form);
    FUZZ_REQUIRE(r.outcome == ParseOutcome::Ok && r.opts.config == text, text, quoted);
  }
  return 0;
}
