#pragma once

// The console's lines of a check: every event the engine tells (check/events.h) becomes the log
// line a user reads, at its level, the check's label in front where the line has one. The one
// place that words them (each family of events in a file of its own: console/event_lines.h);
// lines at a level the log does not show cost nothing but the event.
//
// Thread-safe: it keeps nothing but its label, and the logging facility serialises the lines.

#include <string>

#include "check/events.h"

namespace quorlet {

class ConsoleLines final : public CheckEvents {
 public:
  // `label` opens the engine's lines ("documentChecker[0] with baseTable[B] peerTable[P]").
  explicit ConsoleLines(std::string label) : label_(std::move(label)) {}

  void tell(const CheckEvent& event) override;
  bool detailed() const override;

 private:
  const std::string label_;
};

}  // namespace quorlet
