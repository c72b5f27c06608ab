#include <fmt/format.h>

#include "console/event_lines.h"
#include "log/log.h"

namespace quorlet::console {
namespace {

using events::Stage;

// fetcher..., parser..., executor... and their ...Chan queues: the stages' names in the first
// design, which the lines keep so that scripts that read the log keep matching them.

// The line of a stage's worker as it begins or ends; empty for workers that have none.
std::string workerLine(bool begins, PassKind pass, Stage stage, int64_t worker, int64_t total) {
  const std::string_view verb = begins ? "start" : "close";
  if (stage == Stage::Decode) return fmt::format("{} parserWorker[{}]", verb, worker);
  switch (pass) {
    case PassKind::Table:
      return stage == Stage::Scan
                 ? fmt::format("{} fetcherBaseSegment segment={}/{}", verb, worker, total)
                 : fmt::format("{} executorPeerWorker[{}]", verb, worker);
    case PassKind::Reverse:
      return stage == Stage::Scan
                 ? fmt::format("{} fetcherPeerSegment segment={}/{}", verb, worker, total)
                 : fmt::format("{} executorBaseWorker[{}]", verb, worker);
    case PassKind::Index:
      break;  // an index's scan and lookups have one pair of lines for the whole stage
  }
  return {};
}

// The line of an index's scan or lookup stage as it begins or ends; empty for other stages.
std::string stageLine(bool begins, PassKind pass, Stage stage, const std::string& index) {
  if (pass != PassKind::Index || stage == Stage::Decode) return {};
  const std::string_view verb = begins ? "start" : "close";
  return stage == Stage::Scan ? fmt::format("{} fetcherIndex for index[{}]", verb, index)
                              : fmt::format("{} executorIndexPeer for index[{}]", verb, index);
}

void sayWorker(const std::string& label, bool begins, PassKind pass, Stage stage, int64_t worker,
               int64_t total) {
  if (!logging::enabled(logging::Level::Debug)) return;
  if (auto line = workerLine(begins, pass, stage, worker, total); !line.empty()) {
    logging::debug("{} {}", label, line);
  }
}

void sayStage(const std::string& label, bool begins, PassKind pass, Stage stage,
              const std::string& index) {
  if (auto line = stageLine(begins, pass, stage, index); !line.empty()) {
    logging::info("{} {}", label, line);
  }
}

}  // namespace

void say(const std::string& label, const events::StageBegins& e) {
  sayStage(label, true, e.pass, e.stage, e.index);
}

void say(const std::string& label, const events::StageEnds& e) {
  sayStage(label, false, e.pass, e.stage, e.index);
}

void say(const std::string& label, const events::QueueClosed& e) {
  if (e.pass != PassKind::Table) return;
  if (e.stage == Stage::Scan) {
    logging::info("{} all fetcher segments done, fetcherChan closed", label);
  } else if (e.stage == Stage::Decode) {
    logging::info("{} all parser workers done, parserChan closed", label);
  }
}

void say(const std::string& label, const events::WorkerBegins& e) {
  sayWorker(label, true, e.pass, e.stage, e.worker, e.totalSegments);
}

void say(const std::string& label, const events::WorkerEnds& e) {
  sayWorker(label, false, e.pass, e.stage, e.worker, e.totalSegments);
}

}  // namespace quorlet::console
