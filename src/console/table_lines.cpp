#include <fmt/format.h>

#include "check/roles.h"
#include "common/text.h"
#include "console/event_lines.h"
#include "log/color_writer.h"
#include "log/log.h"

namespace quorlet::console {

void say(const std::string&, const events::DescribeFailed& e) {
  logging::error("DescribeTable failed for {}: {}", e.table, joinLines(e.error));
}

void say(const std::string&, const events::SchemaPassed&) {
  logging::info("{}Table schema validation passed", logging::kGreen);
}

void say(const std::string&, const events::SchemaMismatch& e) {
  logging::error("Table schema mismatch, skip data checking: {}", e.difference);
}

void say(const std::string&, const events::SettingsSkipped& e) {
  logging::warning("Table settings not compared: failed to get {} table description",
                   sideName(e.undescribed));
}

void say(const std::string&, const events::SettingNotSupported& e) {
  logging::warning("Table settings: {} not compared: {} is not supported by {}", e.setting,
                   e.operation,
                   e.endpoints.size() == 2 ? std::string("either endpoint")
                                           : fmt::format("the {} endpoint", e.endpoints.front()));
}

void say(const std::string&, const events::SettingNotCompared& e) {
  logging::warning("Table settings: {} not compared: {}", e.setting, joinLines(e.error));
}

void say(const std::string&, const events::SettingsCompared& e) {
  if (e.differences == 0) {
    logging::info("Table settings match");
  } else {
    logging::info("Table settings: {} differences", e.differences);
  }
}

}  // namespace quorlet::console
