#include "merge/digest.h"

#include <fmt/format.h>

#include <algorithm>

#include "merge/diff_names.h"
#include "report/record_type.h"

namespace quorlet {
namespace {

// The decoded text of a member, or empty when it is absent or no string.
std::string textOf(JsonReader& json, const std::vector<JsonMember>& members,
                   std::string_view name) {
  const JsonMember* m = findMember(members, name);
  if (m == nullptr) return {};
  auto text = json.text(m->raw);
  return text ? std::move(*text) : std::string();
}

std::vector<std::string> itemNames(JsonReader& json, const std::vector<JsonMember>& members,
                                   std::string_view name) {
  std::vector<std::string> names;
  const JsonMember* m = findMember(members, name);
  if (m == nullptr || m->raw.empty() || m->raw.front() != '{') return names;
  if (auto item = json.members(m->raw)) {
    for (auto& member : *item) names.push_back(std::move(member.name));
  }
  return names;
}

// One line for a finding: its type, what it is about, then what was found.
std::string findingLine(JsonReader& json, std::string_view type,
                        const std::vector<JsonMember>& members) {
  std::string head(type);
  if (recordTypeNamed(type) == RecordType::TableSchemaDiff) {
    head += " " + textOf(json, members, "table") + " / " + textOf(json, members, "peer");
  }
  if (std::string index = textOf(json, members, "index_name"); !index.empty()) {
    head += " " + index;
  }
  if (const JsonMember* key = findMember(members, "key")) {
    head += ' ';
    head += key->raw;
  }
  std::string detail;
  if (std::string setting = textOf(json, members, "setting"); !setting.empty()) {
    head += " " + setting;
    const JsonMember* source = findMember(members, "source");
    const JsonMember* target = findMember(members, "target");
    if (source != nullptr || target != nullptr) {
      detail = std::string(source ? source->raw : "(absent)") + " -> " +
               std::string(target ? target->raw : "(absent)");
    }
  }
  for (const char* name : {"cmp_diff", "missing", "error"}) {
    if (detail.empty()) detail = textOf(json, members, name);
  }
  if (detail.empty()) {
    if (std::string in = textOf(json, members, "missing_in"); !in.empty()) {
      detail = "missing in " + in;
    }
  }
  return detail.empty() ? head : head + ": " + detail;
}

}  // namespace

std::string oneLine(std::string_view text, size_t limit) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    if (out.size() > limit) break;
  }
  if (out.size() <= limit) return out;
  size_t cut = limit;
  // Back to the start of the character the limit falls in.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  out += "...";
  return out;
}

void Digest::addFinding(JsonReader& json, std::string_view type,
                        const std::vector<JsonMember>& members) {
  ++typeCounts_[std::string(type)];
  ++findings_;
  if (findingLines_.size() < kFindingsShown) {
    findingLines_.push_back(oneLine(findingLine(json, type, members), kLineBytes));
  }
  const auto kind = recordTypeNamed(type);
  if (kind == RecordType::ItemDiff || kind == RecordType::IndexItemDiff) {
    countNames(json, members);
  }
}

void Digest::countNames(JsonReader& json, const std::vector<JsonMember>& members) {
  const std::string cmpDiff = textOf(json, members, "cmp_diff");
  const auto names = diffEntryNames(cmpDiff, itemNames(json, members, "base_item"),
                                    itemNames(json, members, "peer_item"));
  for (const auto& name : names) {
    if (auto it = nameCounts_.find(name); it != nameCounts_.end()) {
      ++it->second;
    } else if (nameCounts_.size() < kNamesCounted) {
      nameCounts_.emplace(name, 1);
    } else {
      namesCapped_ = true;
    }
  }
}

void Digest::addSummary(std::string_view type, std::string description,
                        const SummaryCounts& counts) {
  ++typeCounts_[std::string(type)];
  summaries_.emplace_back(std::move(description), counts);
}

bool Digest::hasFindings() const {
  if (findings_ > 0) return true;
  return std::any_of(summaries_.begin(), summaries_.end(), [](const auto& s) {
    return s.second.diff > 0 || s.second.missing > 0 || s.second.error > 0;
  });
}

std::string Digest::render(size_t partCount, std::string_view output) const {
  std::string out;
  auto add = std::back_inserter(out);
  fmt::format_to(add, "Merged {} report{} into {}\n", partCount, partCount == 1 ? "" : "s", output);
  out += "Records by type:\n";
  if (typeCounts_.empty()) out += "  none\n";
  for (const auto& [type, count] : typeCounts_) {
    fmt::format_to(add, "  {}: {}\n", oneLine(type, kLineBytes), count);
  }
  if (!summaries_.empty()) {
    out += "Summaries:\n";
    for (const auto& [description, c] : summaries_) {
      fmt::format_to(add, "  {}: compared={}, diff={}, missing={}, error={}",
                     oneLine(description, kLineBytes), c.compared, c.diff, c.missing, c.error);
      if (c.settled) fmt::format_to(add, ", settled={}", *c.settled);
      if (c.scanMatched) fmt::format_to(add, ", scan_matched={}", *c.scanMatched);
      if (c.lookedUp) fmt::format_to(add, ", looked_up={}", *c.lookedUp);
      out += '\n';
    }
  }
  if (!nameCounts_.empty()) {
    std::vector<std::pair<std::string_view, int64_t>> top(nameCounts_.begin(), nameCounts_.end());
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > kNamesShown) top.resize(kNamesShown);
    out += "Attributes that differ most often:\n";
    for (const auto& [name, count] : top) {
      fmt::format_to(add, "  {}: {}\n", oneLine(name, kLineBytes), count);
    }
    if (namesCapped_) {
      fmt::format_to(add, "  (only the first {} distinct names are counted)\n", kNamesCounted);
    }
  }
  if (!findingLines_.empty()) {
    fmt::format_to(add, "First findings ({} of {}):\n", findingLines_.size(), findings_);
    for (const auto& line : findingLines_) fmt::format_to(add, "  {}\n", line);
  }
  if (findings_ > 0) {
    fmt::format_to(add, "{} finding{}.\n", findings_, findings_ == 1 ? "" : "s");
  } else if (hasFindings()) {
    out += "No finding records, but the summaries count issues.\n";
  } else {
    out += "No findings.\n";
  }
  return out;
}

}  // namespace quorlet
