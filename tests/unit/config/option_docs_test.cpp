// The documentation's key lists (docs/configuration.md's tables and the man page's CONFIGURATION
// section) held against the option table: every key in its place, with its default, so that the
// two cannot drift from what the program does.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/option_table.h"

namespace {

using namespace quorlet;

std::string readSourceFile(const std::string& relative) {
  std::ifstream in(std::string(QUORLET_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(in) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A documented key: its default as written (none when the documentation gives none).
using KeyList = std::map<std::string, std::optional<std::string>>;

struct Documented {
  KeyList topLevel;
  KeyList perSide;
};

// The keys of the table and their defaults, as the documentation must write them.
template <typename Render>
Documented fromTable(Render render) {
  Documented want;
  for (const Option& option : optionTable()) {
    std::optional<std::string> shown;
    if (option.defaultValue) shown = render(*option.defaultValue);
    (option.perSide ? want.perSide : want.topLevel)[std::string(option.key)] = shown;
  }
  return want;
}

std::string markdownDefault(const SettingValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return "`\"" + *text + "\"`";
  if (std::holds_alternative<std::vector<std::string>>(value)) return "`[]`";
  return "`" + settingText(value) + "`";
}

// The rows of the two key tables of docs/configuration.md: "| `key` | default | meaning |".
Documented fromConfigurationDoc(const std::string& text) {
  Documented found;
  KeyList* section = nullptr;
  const std::regex row(R"(^\| `([a-z_]+)` \| (.*?) \| .*\|$)");
  for (const std::string& line : linesOf(text)) {
    if (line.starts_with("## ")) {
      section = line == "## Top-level keys"                      ? &found.topLevel
                : line == "## Keys of `[source]` and `[target]`" ? &found.perSide
                                                                 : nullptr;
      continue;
    }
    std::smatch match;
    if (section && std::regex_match(line, match, row)) (*section)[match[1]] = match[2].str();
  }
  return found;
}

std::string manDefault(const SettingValue& value) {
  std::string shown = settingText(value);
  if (std::holds_alternative<std::vector<std::string>>(value)) shown = "[]";
  std::string escaped;
  for (char c : shown) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  if (std::holds_alternative<std::string>(value)) return "\\(dq" + escaped + "\\(dq";
  return escaped;
}

// The arguments of a roff request line, a quoted one as one argument without its quotes.
std::vector<std::string> roffArguments(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) args.push_back(current);
  return args;
}

// The tags of the man page's key lists: the line after each ".TP", ".B key" or ".BR key
// "(default)"", a tag naming several keys each followed by its own default, if any
// ("(\fB10000\fR)").
Documented fromManPage(const std::string& text) {
  Documented found;
  KeyList* section = nullptr;
  bool tag = false;
  const std::regex key("^[a-z_]+$");
  const std::regex defaultText(R"(\(\\fB(.*?)\\fR\))");
  for (const std::string& line : linesOf(text)) {
    if (line.starts_with(".SS ") || line.starts_with(".SH ")) {
      section = line == ".SS Top-level keys"              ? &found.topLevel
                : line == ".SS \"[source] and [target]\"" ? &found.perSide
                                                          : nullptr;
      continue;
    }
    if (line == ".TP") {
      tag = true;
      continue;
    }
    if (!tag || !section) continue;
    tag = false;
    std::vector<std::string> args = roffArguments(line);
    if (args.empty() || (args[0] != ".B" && args[0] != ".BR")) continue;
    std::string last;
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::smatch match;
      if (std::regex_match(args[i], key)) {
        last = args[i];
        (*section)[last] = std::nullopt;
      } else if (!last.empty() && std::regex_search(args[i], match, defaultText)) {
        (*section)[last] = match[1].str();
      }
    }
  }
  return found;
}

void expectSameKeys(const KeyList& documented, const KeyList& table, const std::string& where) {
  for (const auto& [key, shown] : table) {
    EXPECT_TRUE(documented.contains(key)) << where << " lacks " << key;
  }
  for (const auto& [key, shown] : documented) {
    EXPECT_TRUE(table.contains(key)) << where << " has " << key << ", which no option has";
  }
}

TEST(OptionDocs, ConfigurationReferenceListsEveryKeyWithItsDefault) {
  const Documented doc = fromConfigurationDoc(readSourceFile("docs/configuration.md"));
  const Documented want = fromTable(markdownDefault);
  ASSERT_FALSE(doc.topLevel.empty());
  ASSERT_FALSE(doc.perSide.empty());
  for (const auto& [docKeys, wantKeys, where] :
       {std::tuple{&doc.topLevel, &want.topLevel, "top-level keys"},
        std::tuple{&doc.perSide, &want.perSide, "[source] and [target] keys"}}) {
    expectSameKeys(*docKeys, *wantKeys, where);
    for (const auto& [key, shown] : *wantKeys) {
      // An option without a default of its own says in words what its absence means.
      if (!shown || !docKeys->contains(key)) continue;
      EXPECT_EQ(docKeys->at(key), *shown) << where << ": the default of " << key;
    }
  }
}

TEST(OptionDocs, ManPageListsEveryKeyWithItsDefault) {
  const Documented man = fromManPage(readSourceFile("man/quorlet.1"));
  const Documented want = fromTable(manDefault);
  ASSERT_FALSE(man.topLevel.empty());
  ASSERT_FALSE(man.perSide.empty());
  for (const auto& [manKeys, wantKeys, where] :
       {std::tuple{&man.topLevel, &want.topLevel, "top-level keys"},
        std::tuple{&man.perSide, &want.perSide, "[source] and [target] keys"}}) {
    expectSameKeys(*manKeys, *wantKeys, where);
    for (const auto& [key, shown] : *wantKeys) {
      if (!shown || !manKeys->contains(key)) continue;
      // The brief list may leave out an empty text's default, but never shows another.
      const std::optional<std::string>& written = manKeys->at(key);
      if (!written && *shown == "\\(dq\\(dq") continue;
      EXPECT_EQ(written, *shown) << where << ": the default of " << key;
    }
  }
}

// The readers themselves: a default that differs, a missing key and a key of the wrong place are
// all seen.
TEST(OptionDocs, ReadersSeeEveryKindOfDrift) {
  const Documented doc = fromConfigurationDoc(
      "## Top-level keys\n\n| key | default | meaning |\n|---|---|---|\n"
      "| `qps_full` | `10000` | requests per second |\n"
      "| `check_parallel` | `8` | lookups |\n\n"
      "## Keys of `[source]` and `[target]`\n\n| key | default | meaning |\n|---|---|---|\n"
      "| `region` | `\"\"` | region |\n\n## Environment overrides\n\n| `x_y` | `1` | no key |\n");
  EXPECT_EQ(doc.topLevel, (KeyList{{"qps_full", "`10000`"}, {"check_parallel", "`8`"}}));
  EXPECT_EQ(doc.perSide, (KeyList{{"region", "`\"\"`"}}));

  const Documented man = fromManPage(
      ".SH CONFIGURATION\n.SS Top-level keys\n.TP\n.BR log_level \" (\\fB\\(dqinfo\\(dq\\fR)\"\n"
      "Console threshold:\n.BR debug \", \" info .\n.TP\n.BR worker_index\nThis worker's slice.\n"
      ".SS \"[source] and [target]\"\n.TP\n.B table\nTable name.\n.TP\n"
      ".BR request_timeout_ms \" (\\fB30000\\fR), \" connect_timeout_ms \" (\\fB10000\\fR)\"\n"
      "Time limits.\n.SS Example\n.TP\n.B not_a_key\n");
  EXPECT_EQ(man.topLevel, (KeyList{{"log_level", "\\(dqinfo\\(dq"}, {"worker_index", {}}}));
  EXPECT_EQ(
      man.perSide,
      (KeyList{{"table", {}}, {"request_timeout_ms", "30000"}, {"connect_timeout_ms", "10000"}}));
  EXPECT_EQ(manDefault(SettingValue(std::string("quorlet-diff"))), "\\(dqquorlet\\-diff\\(dq");
  EXPECT_EQ(markdownDefault(SettingValue(std::vector<std::string>{})), "`[]`");
  EXPECT_EQ(markdownDefault(SettingValue(0.0)), "`0`");
}

}  // namespace
