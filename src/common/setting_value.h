#pragma once

// The value of one setting as a configuration file gives it and as the report's header and the
// checkpoint name it: a boolean, an integer, a number (which the file may write as an integer or
// with a fraction), a text or a list of texts.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quorlet {

using SettingValue = std::variant<bool, int64_t, double, std::string, std::vector<std::string>>;

// A setting under the name it is shown with ("qps_full", "source_table").
struct NamedSetting {
  std::string name;
  SettingValue value;

  bool operator==(const NamedSetting&) const = default;
};

}  // namespace quorlet
