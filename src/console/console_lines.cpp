#include "console/console_lines.h"

#include <fmt/format.h>

#include "console/event_lines.h"
#include "log/log.h"

namespace quorlet {

std::string checkLabel(const std::string& baseTable, const std::string& peerTable) {
  // "documentChecker[0]": the first design's name for its one checker, kept so that scripts that
  // read the log keep matching the lines it opens.
  return fmt::format("documentChecker[0] with baseTable[{}] peerTable[{}]", baseTable, peerTable);
}

bool ConsoleLines::detailed() const {
  return logging::enabled(logging::Level::Debug);
}

void ConsoleLines::tell(const CheckEvent& event) {
  // Every event has its overload in console/event_lines.h: one missing does not compile.
  std::visit([this](const auto& e) { console::say(label_, e); }, event);
}

}  // namespace quorlet
