#pragma once

// A configuration file as written, before any default or check: each known key the file sets,
// under its full name ("qps_full", "source.table"), with its value as the file gives it. Made by
// config/load.h, turned into Settings by config/validate.h. Plain values.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/setting_value.h"

namespace quorlet {

class RawOptions {
 public:
  // Sets (or replaces) the value of `key`.
  void set(std::string_view key, SettingValue value) {
    values_[std::string(key)] = std::move(value);
  }
  void erase(std::string_view key) {
    if (auto found = values_.find(key); found != values_.end()) values_.erase(found);
  }
  // The file's value of `key`; none when the file leaves it out.
  std::optional<SettingValue> get(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  bool contains(std::string_view key) const { return values_.find(key) != values_.end(); }

  bool operator==(const RawOptions&) const = default;

 private:
  std::map<std::string, SettingValue, std::less<>> values_;
};

}  // namespace quorlet
