#include "console/console_lines.h"

#include <fmt/format.h>

#include "console/event_lines.h"
#include "log/log.h"

namespace quorlet {

bool ConsoleLines::detailed() const {
  return logging::enabled(logging::Level::Debug);
}

void ConsoleLines::tell(const CheckEvent& event) {
  // Every event has its overload in console/event_lines.h: one missing does not compile.
  std::visit([this](const auto& e) { console::say(label_, e); }, event);
}

}  // namespace quorlet
