#include "merge/diff_names.h"

#include <algorithm>
#include <set>

namespace quorlet {
namespace {

constexpr std::string_view kSeparator = "; ";
constexpr std::string_view kMissingInBase = "(missing in source) -> ";
constexpr std::string_view kMissingInPeer = " -> (missing in target)";
constexpr std::string_view kArrow = " -> ";

// Backtracking over the ways to cut the text into entries. The first cut that satisfies every
// rule wins; the work is bounded, since values can make a text ambiguous in many places.
class Splitter {
 public:
  Splitter(std::string_view text, const std::vector<std::string>& baseNames,
           const std::vector<std::string>& peerNames)
      : text_(text),
        base_(baseNames.begin(), baseNames.end()),
        peer_(peerNames.begin(), peerNames.end()) {
    for (const auto& n : base_) names_.push_back(n);
    for (const auto& n : peer_) {
      if (!base_.count(n)) names_.push_back(n);
    }
    // Longer names first: "a: b" must be tried before "a".
    std::sort(names_.begin(), names_.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (const auto& n : names_) {
      if (!base_.count(n) || !peer_.count(n)) ++oneSided_;
    }
  }

  bool split() { return step(0, 0); }
  const std::vector<std::string>& found() const { return found_; }

 private:
  // Cuts the rest of the text from `at`; `oneSidedUsed` counts the entries so far whose name
  // only one item has.
  bool step(size_t at, size_t oneSidedUsed) {
    if (++steps_ > kStepLimit) return false;
    for (const auto& name : names_) {
      if (text_.compare(at, name.size(), name) != 0 ||
          text_.compare(at + name.size(), 2, ": ") != 0 || used(name)) {
        continue;
      }
      const size_t bodyStart = at + name.size() + 2;
      const bool inBase = base_.count(name) > 0;
      const bool inPeer = peer_.count(name) > 0;
      const size_t oneSided = oneSidedUsed + (inBase && inPeer ? 0 : 1);
      found_.push_back(name);
      // The entry ends at the end of the text or at a separator, shortest first.
      for (size_t end = text_.find(kSeparator, bodyStart);; end = text_.find(kSeparator, end + 1)) {
        const size_t stop = end == std::string_view::npos ? text_.size() : end;
        if (validBody(text_.substr(bodyStart, stop - bodyStart), inBase, inPeer)) {
          if (stop == text_.size() ? oneSided == oneSided_
                                   : step(stop + kSeparator.size(), oneSided)) {
            return true;
          }
        }
        if (end == std::string_view::npos || steps_ > kStepLimit) break;
      }
      found_.pop_back();
    }
    return false;
  }

  static bool validBody(std::string_view body, bool inBase, bool inPeer) {
    const bool missingInBase = body.substr(0, kMissingInBase.size()) == kMissingInBase;
    const bool missingInPeer = body.size() >= kMissingInPeer.size() &&
                               body.substr(body.size() - kMissingInPeer.size()) == kMissingInPeer;
    if (missingInBase != !inBase || missingInPeer != !inPeer) return false;
    return body.find(kArrow) != std::string_view::npos;
  }

  bool used(const std::string& name) const {
    return std::find(found_.begin(), found_.end(), name) != found_.end();
  }

  static constexpr size_t kStepLimit = 10000;
  std::string_view text_;
  std::set<std::string, std::less<>> base_;
  std::set<std::string, std::less<>> peer_;
  std::vector<std::string> names_;  // every name of either item, longest first
  size_t oneSided_ = 0;             // names only one item has: each must have an entry
  std::vector<std::string> found_;
  size_t steps_ = 0;
};

std::vector<std::string> naiveNames(std::string_view text) {
  std::vector<std::string> names;
  size_t at = 0;
  for (;;) {
    const size_t end = std::min(text.find(kSeparator, at), text.size());
    std::string_view entry = text.substr(at, end - at);
    if (size_t colon = entry.find(": "); colon != std::string_view::npos) {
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
  Splitter splitter(cmpDiff, baseNames, peerNames);
  if (splitter.split()) return splitter.found();
  return naiveNames(cmpDiff);
}

}  // namespace quorlet
