#include "merge/diff_names.h"

#include <algorithm>
#include <optional>
#include <set>

namespace quorlet {
namespace {

constexpr std::string_view kSeparator = "; ";
constexpr std::string_view kNameEnd = ": ";
constexpr std::string_view kMissingInBase = "(missing in source) -> ";
constexpr std::string_view kMissingInPeer = " -> (missing in target)";
constexpr std::string_view kArrow = " -> ";
constexpr size_t kNone = std::string_view::npos;

// A search over the ways to cut the text into entries, with an explicit stack (one level per
// entry, so that items with thousands of differing attributes need no deep recursion). Options
// are tried longest name first and shortest entry first; the first cut that obeys every rule
// wins. The work is bounded: values can make a text ambiguous in many places.
class Splitter {
 public:
  // `everyOneSided`: every name only one item has must have an entry.
  Splitter(std::string_view text, const std::vector<std::string>& baseNames,
           const std::vector<std::string>& peerNames, bool everyOneSided)
      : text_(text),
        everyOneSided_(everyOneSided),
        base_(baseNames.begin(), baseNames.end()),
        peer_(peerNames.begin(), peerNames.end()) {
    for (const auto& n : base_) {
      longest_ = std::max(longest_, n.size());
      if (!peer_.count(n)) ++oneSided_;
    }
    for (const auto& n : peer_) {
      longest_ = std::max(longest_, n.size());
      if (!base_.count(n)) ++oneSided_;
    }
  }

  // The names of the entries, or nothing when no cut obeys the rules.
  std::optional<std::vector<std::string>> split() {
    std::vector<Level> levels;
    levels.push_back(level(0, 0));
    while (!levels.empty()) {
      if (!advance(levels.back())) {
        levels.pop_back();
        continue;
      }
      const Level& top = levels.back();
      const std::string_view name = top.names[top.name];
      const size_t oneSided = top.oneSidedBefore + (isOneSided(name) ? 1 : 0);
      if (top.end != kNone) {
        const size_t next = top.end + kSeparator.size();
        levels.push_back(level(next, oneSided));
      } else if (!everyOneSided_ || oneSided == oneSided_) {
        std::vector<std::string> names;
        for (const auto& l : levels) names.emplace_back(l.names[l.name]);
        return names;
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr size_t kStepLimit = 100000;
  static constexpr size_t kUnstarted = kNone - 1;

  // One entry being placed: where it starts, the names it may have, which one is being tried
  // (`active` once it is taken), and the separator its body currently ends at (kNone: the end
  // of the text).
  struct Level {
    size_t at = 0;
    size_t oneSidedBefore = 0;  // entries below this one whose name only one item has
    std::vector<std::string_view> names;
    size_t name = 0;
    bool active = false;
    size_t end = kUnstarted;
    size_t arrow = kNone;  // the first " -> " after the name
  };

  Level level(size_t at, size_t oneSidedBefore) const {
    Level l;
    l.at = at;
    l.oneSidedBefore = oneSidedBefore;
    // The names of either item that the text here starts with, each followed by ": ", longest
    // first ("a: b" before "a"). Only the colons within the longest name's reach are looked at.
    for (size_t colon = text_.find(kNameEnd, at); colon != kNone && colon - at <= longest_;
         colon = text_.find(kNameEnd, colon + 1)) {
      const std::string_view name = text_.substr(at, colon - at);
      if (base_.count(name) || peer_.count(name)) l.names.push_back(name);
    }
    std::reverse(l.names.begin(), l.names.end());
    return l;
  }

  // Moves `l` to its next option that makes a valid entry: the same name with a longer body,
  // else the next name no lower entry has. False when none is left.
  bool advance(Level& l) {
    while (l.name < l.names.size()) {
      if (++steps_ > kStepLimit) return false;
      const std::string_view name = l.names[l.name];
      const size_t bodyStart = l.at + name.size() + kNameEnd.size();
      if (!l.active) {
        if (used_.count(name)) {
          ++l.name;
          continue;
        }
        used_.insert(name);
        l.active = true;
        l.end = kUnstarted;
        l.arrow = text_.find(kArrow, bodyStart);
      }
      if (l.end == kNone) {  // every end of this name was tried
        used_.erase(name);
        l.active = false;
        ++l.name;
        continue;
      }
      l.end = text_.find(kSeparator, l.end == kUnstarted ? bodyStart : l.end + 1);
      const size_t stop = l.end == kNone ? text_.size() : l.end;
      if (validBody(name, bodyStart, stop, l.arrow)) return true;
    }
    return false;
  }

  // The body of an entry holds an arrow, starts with "(missing in source) -> " exactly when
  // the base item lacks the name and ends with " -> (missing in target)" exactly when the peer
  // item does (formatted values never start or end so).
  bool validBody(std::string_view name, size_t start, size_t stop, size_t arrow) const {
    const std::string_view body = text_.substr(start, stop - start);
    const bool missingInBase = body.starts_with(kMissingInBase);
    const bool missingInPeer = body.ends_with(kMissingInPeer);
    if (missingInBase == base_.contains(name) || missingInPeer == peer_.contains(name)) {
      return false;
    }
    return arrow != kNone && arrow + kArrow.size() <= stop;
  }

  bool isOneSided(std::string_view name) const { return !base_.count(name) || !peer_.count(name); }

  std::string_view text_;
  bool everyOneSided_;
  std::set<std::string, std::less<>> base_;
  std::set<std::string, std::less<>> peer_;
  size_t longest_ = 0;               // the longest name of either item
  size_t oneSided_ = 0;              // names only one item has: each must have an entry
  std::set<std::string_view> used_;  // the names of the active levels
  size_t steps_ = 0;
};

std::vector<std::string> naiveNames(std::string_view text) {
  std::vector<std::string> names;
  size_t at = 0;
  for (;;) {
    const size_t end = std::min(text.find(kSeparator, at), text.size());
    std::string_view entry = text.substr(at, end - at);
    if (size_t colon = entry.find(kNameEnd); colon != kNone) {
      std::string name(entry.substr(0, colon));
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    if (end == text.size()) return names;
    at = end + kSeparator.size();
  }
}

}  // namespace

std::vector<std::string> diffEntryNames(std::string_view cmpDiff,
                                        const std::vector<std::string>& baseNames,
                                        const std::vector<std::string>& peerNames) {
  if (cmpDiff.empty()) return {};
  if (auto names = Splitter(cmpDiff, baseNames, peerNames, true).split()) {
    return std::move(*names);
  }
  // A name left out of the comparison (ignore_attributes) can be in one item and have no entry:
  // the item names still say better than the first ": " where each entry's name ends.
  if (auto names = Splitter(cmpDiff, baseNames, peerNames, false).split()) {
    return std::move(*names);
  }
  return naiveNames(cmpDiff);
}

}  // namespace quorlet
