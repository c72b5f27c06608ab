#include "console/progress_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace quorlet {

std::string groupThousands(int64_t value) {
  const std::string digits = fmt::format("{}", value);
  const std::size_t sign = value < 0 ? 1 : 0;
  std::string grouped = digits.substr(0, sign);
  const std::size_t count = digits.size() - sign;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0) grouped += ',';
    grouped += digits[sign + i];
  }
  return grouped;
}

std::string stageName(const ProgressStage& stage) {
  switch (stage.kind) {
    case PassKind::Table:
      return "table " + stage.table;
    case PassKind::Index:
      return "table " + stage.table + " index " + stage.index;
    case PassKind::Reverse:
      return "reverse check of " + stage.table;
  }
  return stage.table;
}

std::string progressText(const ProgressSnapshot& s) {
  if (!s.stage) return {};
  const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(s.elapsed).count();
  // Whole items per second; 0 until any time has passed.
  const int64_t rate =
      micros > 0
          ? static_cast<int64_t>(static_cast<double>(s.scanned) * 1e6 / static_cast<double>(micros))
          : 0;
  // A stage that scans the peer beside the base counts both scans.
  const std::string peer =
      s.peerScanned > 0 ? fmt::format(" (peer {})", groupThousands(s.peerScanned)) : "";
  std::string line =
      fmt::format("{}: scanned {}{} compared {} findings {} | {} items/s", stageName(*s.stage),
                  groupThousands(s.scanned), peer, groupThousands(s.compared),
                  groupThousands(s.findings), groupThousands(rate));
  if (s.expectedItems <= 0) return line;
  if (s.stageEnded) return line + " | 100%";
  const int64_t percent =
      std::min<int64_t>(99, static_cast<int64_t>(static_cast<double>(s.scanned) * 100.0 /
                                                 static_cast<double>(s.expectedItems)));
  line += fmt::format(" | {}%", percent);
  const int64_t left = s.expectedItems - s.scanned;
  if (s.scanned <= 0 || left <= 0 || micros <= 0) return line;
  // The items left at the rate so far, rounded up to a whole second.
  const double seconds = static_cast<double>(left) * static_cast<double>(micros) /
                         static_cast<double>(s.scanned) / 1e6;
  const int64_t eta = static_cast<int64_t>(seconds) + (seconds > static_cast<int64_t>(seconds));
  line += fmt::format(" ETA {:02}:{:02}:{:02}", eta / 3600, eta / 60 % 60, eta % 60);
  return line;
}

}  // namespace quorlet
