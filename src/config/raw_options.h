#pragma once

// A configuration file as written, before any default or check: each known key the file sets,
// under its full name ("qps_full", "source.table"), with its value as the file gives it, and the
// keys it has that no option has. Made by config/load.h, turned into Settings by
// config/validate.h. Plain values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/setting_value.h"

namespace quorlet {

// A key of the file that no option has (a whole table counts as one key): ignored, so that a
// file written for another version still loads, but worth a warning (config/unknown_keys.h).
struct UnknownKey {
  std::string side;  // the endpoint table it stands in ("source", as written); empty: top level
  std::string name;  // as written
  int64_t line = 0;

  bool operator==(const UnknownKey&) const = default;
};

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

  void addUnknownKey(UnknownKey key) { unknownKeys_.push_back(std::move(key)); }
  // In the order they were added (the loader adds them in the file's order).
  const std::vector<UnknownKey>& unknownKeys() const { return unknownKeys_; }

  bool operator==(const RawOptions&) const = default;

 private:
  std::map<std::string, SettingValue, std::less<>> values_;
  std::vector<UnknownKey> unknownKeys_;
};

}  // namespace quorlet
