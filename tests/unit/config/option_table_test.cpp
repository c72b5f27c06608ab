#include "config/option_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "config/log_threshold.h"
#include "config/validate.h"

namespace {

using namespace quorlet;
using namespace std::string_literals;

// Code names options by OptionId and the table is read by position: each entry must stand in the
// slot of its own id, complete.
TEST(OptionTable, EveryIdHasItsOwnCompleteEntry) {
  ASSERT_EQ(optionTable().size(), kOptionCount);
  std::set<std::pair<bool, std::string_view>> keys;
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const Option& o = optionTable()[i];
    EXPECT_EQ(static_cast<std::size_t>(o.id), i) << o.key;
    EXPECT_EQ(&option(static_cast<OptionId>(i)), &o);
    EXPECT_FALSE(o.key.empty()) << "slot " << i;
    EXPECT_FALSE(o.help.empty()) << o.key;
    EXPECT_TRUE(keys.emplace(o.perSide, o.key).second) << o.key << " twice";
    const bool bound = o.perSide ? o.binding.storeSide && o.binding.readSide && !o.binding.store
                                 : o.binding.store && o.binding.read && !o.binding.storeSide;
    EXPECT_TRUE(bound) << o.key;
  }
}

// A default that its own rule would refuse, or a choice that names no enumerator, is a table
// written wrong.
TEST(OptionTable, EveryDefaultPassesItsOwnRule) {
  for (const Option& o : optionTable()) {
    if (!o.defaultValue) continue;
    if (const auto* number = std::get_if<int64_t>(&*o.defaultValue)) {
      EXPECT_GE(*number, o.rule.min.value_or(INT64_MIN)) << o.key;
      EXPECT_LE(*number, o.rule.max.value_or(INT64_MAX)) << o.key;
    }
    if (!o.rule.choices.empty()) {
      const std::string& text = std::get<std::string>(*o.defaultValue);
      EXPECT_NE(std::find(o.rule.choices.begin(), o.rule.choices.end(), text), o.rule.choices.end())
          << o.key;
    }
  }
}

// Settings made without a file hold every option's default, on both sides, read back as the
// table states it: a binding to the wrong member or an enum out of step with its names shows.
TEST(OptionTable, DefaultMadeSettingsHoldTheTablesDefaults) {
  const Settings settings;
  for (const Option& o : optionTable()) {
    if (!o.defaultValue) continue;
    for (int side = 0; side < (o.perSide ? 2 : 1); ++side) {
      EXPECT_EQ(readSetting(o, settings, side), *o.defaultValue) << o.key << " side " << side;
    }
  }
  EXPECT_EQ(settings.logLevel, LogLevel::Info);
  EXPECT_EQ(settings.checkParallel, 8);
  EXPECT_EQ(settings.source.maxConnections, 25);
  EXPECT_EQ(settings.target.credentialSource, CredentialSource::Config);
  EXPECT_EQ(settings.peerRead, PeerRead::Lookup);
}

// Each option writes its own member and no other: a value stored through one binding changes
// what that option reads back and nothing any other option reads.
TEST(OptionTable, EachBindingWritesOnlyItsOwnMember) {
  for (const Option& o : optionTable()) {
    SettingValue changed;
    switch (o.kind) {
      case OptionKind::Boolean:
        changed = true;
        break;
      case OptionKind::Integer:
        changed = int64_t{7};
        break;
      case OptionKind::Number:
        changed = 2.5;
        break;
      case OptionKind::Text:
        changed = o.rule.choices.empty() ? "changed"s : std::string(o.rule.choices.back());
        break;
      case OptionKind::TextList:
        changed = std::vector<std::string>{"a"};
        break;
    }
    if (o.id == OptionId::LogLevel) changed = "error"s;
    const int side = o.perSide ? 1 : 0;
    Settings settings;
    storeSetting(o, settings, side, changed);
    EXPECT_EQ(readSetting(o, settings, side), changed) << o.key;
    const Settings untouched;
    for (const Option& other : optionTable()) {
      for (int s = 0; s < (other.perSide ? 2 : 1); ++s) {
        if (&other == &o && s == side) continue;
        EXPECT_EQ(readSetting(other, settings, s), readSetting(other, untouched, s))
            << o.key << " changed " << other.key;
      }
    }
  }
}

// log_level in any letter case; any other text shows everything from DEBUG up, and an empty one
// keeps the default.
TEST(OptionTable, LogLevelNamesAndFallback) {
  struct Case {
    std::optional<std::string> text;  // none: the file leaves it out
    LogLevel want;
  } cases[] = {
      {std::nullopt, LogLevel::Info}, {"", LogLevel::Info},         {"info", LogLevel::Info},
      {"INFO", LogLevel::Info},       {"debug", LogLevel::Debug},   {"wArNiNg", LogLevel::Warning},
      {"WARNING", LogLevel::Warning}, {"ERROR", LogLevel::Error},   {"error", LogLevel::Error},
      {"WARN", LogLevel::Debug},      {"trace", LogLevel::Debug},   {"critical", LogLevel::Debug},
      {"fatal", LogLevel::Debug},     {"verbose", LogLevel::Debug}, {" info", LogLevel::Debug},
  };
  for (const auto& c : cases) {
    RawOptions raw;
    if (c.text) raw.set("log_level", *c.text);
    EXPECT_EQ(logLevelOf(raw), c.want) << c.text.value_or("(left out)");
  }
}

TEST(OptionTable, ConsoleThresholdOfEachLevel) {
  EXPECT_EQ(consoleThreshold(LogLevel::Debug), logging::Level::Debug);
  EXPECT_EQ(consoleThreshold(LogLevel::Info), logging::Level::Info);
  EXPECT_EQ(consoleThreshold(LogLevel::Warning), logging::Level::Warning);
  EXPECT_EQ(consoleThreshold(LogLevel::Error), logging::Level::Error);
}

}  // namespace
