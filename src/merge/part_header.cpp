#include "merge/part_header.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "common/json_string.h"
#include "merge/report_instant.h"
#include "report/report_layout.h"

namespace quorlet {
namespace {

using report_layout::kMetaOpen;
using report_layout::kRecordsOpen;

const std::string* metaValue(const PartHeader& part, std::string_view name) {
  for (const auto& [n, raw] : part.meta) {
    if (n == name) return &raw;
  }
  return nullptr;
}

bool comparedMember(std::string_view name) {
  return name != "start_time" && name != "worker_index";
}

void compareMeta(const PartHeader& ref, const PartHeader& part, std::vector<std::string>& out) {
  for (const auto& [name, raw] : ref.meta) {
    if (!comparedMember(name)) continue;
    const std::string* mine = metaValue(part, name);
    if (mine == nullptr) {
      out.push_back(fmt::format("{}: meta member {} is missing, but {} in {}", part.path, name, raw,
                                ref.path));
    } else if (*mine != raw) {
      out.push_back(fmt::format("{}: meta member {} is {}, but {} in {}", part.path, name, *mine,
                                raw, ref.path));
    }
  }
  for (const auto& [name, raw] : part.meta) {
    if (comparedMember(name) && metaValue(ref, name) == nullptr) {
      out.push_back(fmt::format("{}: meta member {} is {}, but missing in {}", part.path, name, raw,
                                ref.path));
    }
  }
}

// Slices are checked against the first part's worker_count; a part that disagrees with it has
// already been named by the meta comparison.
void checkSlices(const std::vector<PartHeader>& parts, std::vector<std::string>& out) {
  const int64_t count = parts.front().workerCount;
  std::vector<const PartHeader*> inRange;
  for (const auto& part : parts) {
    if (part.workerIndex < count) {
      inRange.push_back(&part);
    } else {
      out.push_back(fmt::format("{}: worker_index {} is not below worker_count {}", part.path,
                                part.workerIndex, count));
    }
  }
  // Sorted by index, the gaps are the missing slices and the runs the repeated ones; nothing is
  // allocated per slice, whatever worker_count says.
  std::stable_sort(inRange.begin(), inRange.end(),
                   [](const auto* a, const auto* b) { return a->workerIndex < b->workerIndex; });
  auto missing = [&](int64_t from, int64_t to) {  // [from, to)
    if (to - from == 1) {
      out.push_back(fmt::format("slice {} of {} is missing", from, count));
    } else if (to > from) {
      out.push_back(fmt::format("slices {} to {} of {} are missing", from, to - 1, count));
    }
  };
  int64_t next = 0;
  for (size_t i = 0; i < inRange.size();) {
    const int64_t index = inRange[i]->workerIndex;
    size_t end = i;
    while (end < inRange.size() && inRange[end]->workerIndex == index) ++end;
    missing(next, index);
    if (end - i > 1) {
      std::string paths;
      for (size_t k = i; k < end; ++k) paths += (k > i ? ", " : "") + inRange[k]->path;
      out.push_back(
          fmt::format("slice {} of {} is given {} times: {}", index, count, end - i, paths));
    }
    next = index + 1;
    i = end;
  }
  missing(next, count);
}

}  // namespace

Result<PartHeader> readPartHeader(JsonReader& json, std::string path, std::string_view line) {
  if (line.size() < kMetaOpen.size() + kRecordsOpen.size() || !line.starts_with(kMetaOpen) ||
      !line.ends_with(kRecordsOpen)) {
    return fail(ErrorCode::InvalidInput, "line 1 is not a report header");
  }
  std::string_view metaText =
      line.substr(kMetaOpen.size(), line.size() - kMetaOpen.size() - kRecordsOpen.size());
  auto members = json.members(metaText);
  if (!members) return rewrap(members.error(), "line 1: meta: " + members.error().message);

  PartHeader header;
  header.path = std::move(path);
  for (const auto& m : *members) header.meta.emplace_back(m.name, std::string(m.raw));
  if (const std::string* count = metaValue(header, "worker_count")) {
    auto value = json.integer(*count);
    if (!value || *value < 1) {
      return fail(ErrorCode::InvalidInput,
                  "meta member worker_count is not a whole number of at least 1");
    }
    header.workerCount = *value;
  }
  if (const std::string* index = metaValue(header, "worker_index")) {
    auto value = json.integer(*index);
    if (!value || *value < 0) {
      return fail(ErrorCode::InvalidInput,
                  "meta member worker_index is not a whole number of at least 0");
    }
    header.workerIndex = *value;
  }
  return header;
}

std::vector<std::string> checkParts(const std::vector<PartHeader>& parts) {
  std::vector<std::string> out;
  if (parts.empty()) return out;
  for (size_t i = 1; i < parts.size(); ++i) compareMeta(parts.front(), parts[i], out);
  checkSlices(parts, out);
  return out;
}

std::string mergedMeta(JsonReader& json, const std::vector<PartHeader>& parts) {
  // The merged check started when its first worker did.
  const std::string* start = metaValue(parts.front(), "start_time");
  std::optional<ReportInstant> earliest;
  for (const auto& part : parts) {
    const std::string* raw = metaValue(part, "start_time");
    if (raw == nullptr) continue;
    auto text = json.text(*raw);
    auto instant = text ? parseReportTime(*text) : std::nullopt;
    if (instant && (!earliest || *instant < *earliest)) {
      earliest = instant;
      start = raw;
    }
  }
  std::string out = "{";
  for (const auto& [name, raw] : parts.front().meta) {
    if (name == "worker_index") continue;
    if (out.size() > 1) out.push_back(',');
    appendJsonStringHtmlSafe(out, name);
    out.push_back(':');
    out += name == "start_time" && start != nullptr ? *start : raw;
  }
  out.push_back('}');
  return out;
}

}  // namespace quorlet
