/*
 * Turns a check's failure into the one line of text that ends the run. fatalLine visits the
 * failure's variant with PartWords, which borrows the cause and answers with a Words: the text,
 * and whether the label belongs in front of it. Scan and plan failures branch further on the pass,
 * in helpers of their own. fatalError wraps that same line in an Error, so the printed text and
 * the code come from one failure.
 */
#include "console/fatal_lines.h"

#include <fmt/format.h>

namespace quorlet {
namespace {

// The scanners go by the names the console's other lines give them ("fetcher", "fetcherIndex").
std::string scanLine(const failure::ScanFailed& scan, const std::string& cause) {
  // The peer side has two wordings: an index scan names its index, and a scan in either other pass
  // names its segment. A peer scan of the reverse pass therefore reads like one of the table pass,
  // "peer fetcher segment=2/8 scan failed[...]".
  if (scan.peer) {
    if (scan.pass == PassKind::Index) {
      return fmt::format("peer fetcherIndex scan index[{}] failed[{}]", scan.indexName, cause);
    }
    return fmt::format("peer fetcher segment={}/{} scan failed[{}]", scan.segment,
                       scan.totalSegments, cause);
  }
  switch (scan.pass) {
    case PassKind::Table:
      return fmt::format("fetcher segment={}/{} scan failed[{}]", scan.segment, scan.totalSegments,
                         cause);
    case PassKind::Index:
      return fmt::format("fetcherIndex scan index[{}] failed[{}]", scan.indexName, cause);
    case PassKind::Reverse:
      return fmt::format("reverse fetcher segment={}/{} scan failed[{}]", scan.segment,
                         scan.totalSegments, cause);
  }
  // Each case above returns, so this is reached only by a pass value that none of them names; the
  // bare cause is then the line.
  return cause;
}

std::string planLine(const failure::PlanIncomplete& plan) {
  switch (plan.pass) {
    case PassKind::Table:
      return "the plan holds no pass of the table";
    case PassKind::Index:
      return "the plan holds no pass of index " + plan.indexName;
    case PassKind::Reverse:
      return "the table pass left no reverse counts";
  }
  return {};
}

// Each part's line after the label, and whether it has the label in front.
struct Words {
  std::string text;
  // Stays true where a part gives its text alone; a line that must stand without the label passes
  // false.
  bool labelled = true;
};

struct PartWords {
  // Borrowed from the failure, which must outlive the visitor; in fatalLine the visitor lives for
  // one expression.
  const Error& cause;

  Words operator()(const failure::ScanFailed& scan) const {
    return {scanLine(scan, cause.message)};
  }
  Words operator()(const failure::ItemUndecodable& item) const {
    return {
        fmt::format("unmarshal {} item failed[{}]", item.peer ? "peer" : "base", cause.message)};
  }
  // Takes the label only when the report failed during a pass. The cause's message is not in this
  // line, but fatalError still carries its code.
  Words operator()(const failure::ReportUnwritable& report) const {
    return {"write report failed", report.duringPass};
  }
  Words operator()(const failure::ThreadNotStarted&) const { return {cause.message}; }
  Words operator()(const failure::OutlineUnusable&) const {
    return {fmt::format("check outline failed[{}]", cause.message)};
  }
  Words operator()(const failure::ResumeRefused&) const {
    return {fmt::format("resume failed[{}]", cause.message)};
  }
  Words operator()(const failure::ErrorLimitReached& limit) const {
    return {fmt::format("Stopped after {} lookup errors (max_errors): {}", limit.errors,
                        limit.lastError),
            false};
  }
  Words operator()(const failure::PlanIncomplete& plan) const { return {planLine(plan)}; }
  Words operator()(const failure::CheckpointIncomplete&) const {
    return {"checkpoint holds no table counts", false};
  }
};

}  // namespace

std::string fatalLine(const CheckFailure& failure, std::string_view label) {
  // The visit needs an overload for every kind of failure, so a new kind without words does not
  // compile.
  const Words words = std::visit(PartWords{failure.cause}, failure.what);
  if (!words.labelled) return words.text;
  return fmt::format("{} {}", label, words.text);
}

Error fatalError(const CheckFailure& failure, std::string_view label) {
  return Error{fatalLine(failure, label), failure.cause.code};
}

}  // namespace quorlet
