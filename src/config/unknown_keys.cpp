#include "config/unknown_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "common/json_string.h"
#include "config/option_table.h"

namespace quorlet {
namespace {

constexpr std::size_t kMostSuggestions = 3;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Edits from `a` to `b`: letters added, dropped or changed, and neighbours swapped (the optimal
// string alignment distance).
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// `longer` is `shorter` with one word more before or after it ("request_timeout_ms" and
// "request_timeout").
bool oneWordMore(std::string_view longer, std::string_view shorter) {
  if (shorter.empty() || longer.size() < shorter.size() + 2) return false;
  const std::size_t extra = longer.size() - shorter.size() - 1;
  if (longer.starts_with(shorter) && longer[shorter.size()] == '_') {
    return longer.substr(shorter.size() + 1).find('_') == std::string_view::npos && extra > 0;
  }
  if (longer.ends_with(shorter) && longer[extra] == '_') {
    return longer.substr(0, extra).find('_') == std::string_view::npos && extra > 0;
  }
  return false;
}

// How close `known` is to `written` (both in lower case): 1 for one edit or (with `words`) one
// word, 2 for two edits; none when it is not close.
std::optional<std::size_t> closeness(std::string_view written, std::string_view known, bool words) {
  if (words && (oneWordMore(known, written) || oneWordMore(written, known))) return 1;
  const std::size_t edits = editDistance(written, known);
  if (edits == 0 || edits > 2 || edits * 3 > written.size()) return std::nullopt;
  return edits;
}

bool bareKey(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

std::string keyText(std::string_view name) {
  if (bareKey(name)) return std::string(name);
  std::string quoted;
  appendJsonStringMinimal(quoted, name);
  return quoted;
}

std::string alternatives(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

std::vector<std::string> similarKeys(const UnknownKey& key) {
  const std::string written = lower(key.name);
  const bool top = key.side.empty();
  const std::string side = lower(key.side);
  std::vector<std::string> found;
  const auto add = [&found](std::string name) {
    if (std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
  };

  // Written in the wrong place: exact, so first.
  for (const Option& option : optionTable()) {
    if (top && option.perSide) {
      if (written == option.key) {
        for (std::string_view s : kSides) add(fullKey(option, s));
      }
      for (std::string_view s : kSides) {
        if (written == fmt::format("{}_{}", s, option.key)) add(fullKey(option, s));
      }
    } else if (!top && !option.perSide && written == option.key) {
      add(std::string(option.key));
    }
  }

  // Close to a key of its own place, the closest first, in the table's order among equals.
  struct Near {
    std::size_t distance;
    std::string name;
  };
  std::vector<Near> near;
  const auto consider = [&](std::string_view known, std::string name, bool words) {
    if (auto distance = closeness(written, known, words)) {
      near.push_back({*distance, std::move(name)});
    }
  };
  for (const Option& option : optionTable()) {
    if (option.perSide == top) continue;
    consider(option.key, top ? std::string(option.key) : fullKey(option, side), true);
  }
  // A misspelt [source] or [target]; "source_table" is not one.
  if (top) {
    for (std::string_view s : kSides) consider(s, std::string(s), false);
  }
  std::stable_sort(near.begin(), near.end(),
                   [](const Near& a, const Near& b) { return a.distance < b.distance; });
  for (Near& n : near) add(std::move(n.name));

  if (found.size() > kMostSuggestions) found.resize(kMostSuggestions);
  return found;
}

std::string unknownKeyWarning(const UnknownKey& key) {
  std::string name = keyText(key.name);
  if (!key.side.empty()) name = keyText(key.side) + "." + name;
  std::string text = fmt::format("unknown key {} (line {}) ignored", name, key.line);
  std::vector<std::string> similar = similarKeys(key);
  if (similar.empty()) return text;
  if (!key.side.empty()) {
    for (std::string& s : similar) {
      if (s.find('.') == std::string::npos) s = "the top-level " + s;
    }
  }
  return text + "; did you mean " + alternatives(similar) + "?";
}

}  // namespace quorlet
