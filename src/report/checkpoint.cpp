#include "report/checkpoint.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <cmath>

#include "common/json_string.h"
#include "dynamo/wire_json.h"

namespace quorlet {
namespace {

constexpr int64_t kVersion = 1;

void appendCounts(std::string& out, const TableSummary& counts) {
  out += fmt::format(R"({{"compared":{},"diff":{},"missing":{},"error":{})", counts.compared,
                     counts.diff, counts.missing, counts.error);
  if (counts.scanMatched && counts.lookedUp) {
    out +=
        fmt::format(R"(,"scan_matched":{},"looked_up":{})", *counts.scanMatched, *counts.lookedUp);
  }
  out += '}';
}

using simdjson::dom::element;
using simdjson::dom::object;

Result<element> member(object parent, std::string_view name) {
  element value;
  if (parent[name].get(value) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, fmt::format("member {} missing", name));
  }
  return value;
}

Result<int64_t> count(object parent, std::string_view name) {
  auto value = member(parent, name);
  if (!value) return tl::unexpected(value.error());
  int64_t number = 0;
  if (value->get(number) != simdjson::SUCCESS || number < 0) {
    return fail(ErrorCode::InvalidInput, fmt::format("member {} is not a count", name));
  }
  return number;
}

Result<TableSummary> readCounts(object parent, std::string_view name) {
  auto value = member(parent, name);
  if (!value) return tl::unexpected(value.error());
  object counts;
  if (value->get(counts) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, fmt::format("member {} is not an object", name));
  }
  TableSummary summary;
  for (auto [field, target] :
       {std::pair{"compared", &summary.compared}, std::pair{"diff", &summary.diff},
        std::pair{"missing", &summary.missing}, std::pair{"error", &summary.error}}) {
    auto number = count(counts, field);
    if (!number) return rewrap(number.error(), fmt::format("{}: {}", name, number.error().message));
    *target = *number;
  }
  if (counts["scan_matched"].error() == simdjson::SUCCESS ||
      counts["looked_up"].error() == simdjson::SUCCESS) {
    auto matched = count(counts, "scan_matched");
    if (!matched) {
      return rewrap(matched.error(), fmt::format("{}: {}", name, matched.error().message));
    }
    auto lookedUp = count(counts, "looked_up");
    if (!lookedUp) {
      return rewrap(lookedUp.error(), fmt::format("{}: {}", name, lookedUp.error().message));
    }
    summary.scanMatched = *matched;
    summary.lookedUp = *lookedUp;
  }
  return summary;
}

Result<std::vector<std::string>> readTexts(element value, std::string_view name) {
  simdjson::dom::array array;
  if (value.get(array) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, fmt::format("member {} is not an array", name));
  }
  std::vector<std::string> texts;
  for (element entry : array) {
    std::string_view text;
    if (entry.get(text) != simdjson::SUCCESS) {
      return fail(ErrorCode::InvalidInput, fmt::format("member {} holds a non-text", name));
    }
    texts.emplace_back(text);
  }
  return texts;
}

// A key is read back by the wire parser, as the LastEvaluatedKey of a Scan answer it came from.
Result<AttributeMap> readKey(element value) {
  const std::string page = "{\"Items\":[],\"LastEvaluatedKey\":" + simdjson::minify(value) + "}";
  auto parsed = parseScanResponse(page);
  if (!parsed) return rewrap(parsed.error(), "start_key: " + parsed.error().message);
  // The wire reader takes a value with no member it knows (the service never sends one); a key
  // made of such values could never be sent back.
  auto typed = [](const Attribute& a) { return !a.second.empty(); };
  if (!parsed->lastEvaluatedKey || parsed->lastEvaluatedKey->empty() ||
      !std::all_of(parsed->lastEvaluatedKey->begin(), parsed->lastEvaluatedKey->end(), typed)) {
    return fail(ErrorCode::InvalidInput, "start_key is not a key");
  }
  return std::move(*parsed->lastEvaluatedKey);
}

Result<SegmentMark> readSegment(element value) {
  object entry;
  if (value.get(entry) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "a segment is not an object");
  }
  SegmentMark mark;
  auto segment = count(entry, "segment");
  if (!segment) return tl::unexpected(segment.error());
  mark.segment = *segment;
  auto done = member(entry, "done");
  if (!done || done->get(mark.done) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "member done missing or not true/false");
  }
  element key;
  if (entry["start_key"].get(key) == simdjson::SUCCESS) {
    auto read = readKey(key);
    if (!read) return tl::unexpected(read.error());
    mark.startKey = std::move(*read);
  }
  element peerDone;
  if (entry["peer_done"].get(peerDone) == simdjson::SUCCESS) {
    ScanMark peer;
    if (peerDone.get(peer.done) != simdjson::SUCCESS) {
      return fail(ErrorCode::InvalidInput, "member peer_done not true/false");
    }
    if (entry["peer_start_key"].get(key) == simdjson::SUCCESS) {
      auto read = readKey(key);
      if (!read) return rewrap(read.error(), "peer_" + read.error().message);
      peer.startKey = std::move(*read);
    }
    mark.peer = std::move(peer);
  } else if (entry["peer_start_key"].error() == simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "member peer_start_key without peer_done");
  }
  return mark;
}

}  // namespace

std::string encodeCheckpoint(const Checkpoint& checkpoint) {
  std::string out = fmt::format(R"({{"version":{},"settings":{{)", kVersion);
  bool first = true;
  for (const auto& [name, value] : checkpoint.settings) {
    if (!first) out += ',';
    first = false;
    appendJsonStringMinimal(out, name);
    out += ':';
    appendJsonStringMinimal(out, value);
  }
  out += R"(},"indexes":[)";
  for (std::size_t i = 0; i < checkpoint.indexes.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonStringMinimal(out, checkpoint.indexes[i]);
  }
  out += fmt::format(R"(],"pass":{},"segments":[)", checkpoint.pass);
  for (std::size_t i = 0; i < checkpoint.segments.size(); ++i) {
    const SegmentMark& mark = checkpoint.segments[i];
    if (i > 0) out += ',';
    out += fmt::format(R"({{"segment":{},"done":{})", mark.segment, mark.done);
    if (mark.startKey) {
      out += R"(,"start_key":)";
      appendAttributeMapJson(out, *mark.startKey);
    }
    if (mark.peer) {
      out += fmt::format(R"(,"peer_done":{})", mark.peer->done);
      if (mark.peer->startKey) {
        out += R"(,"peer_start_key":)";
        appendAttributeMapJson(out, *mark.peer->startKey);
      }
    }
    out += '}';
  }
  out += R"(],"counts":)";
  appendCounts(out, checkpoint.counts);
  for (const auto& [name, counts] : {std::pair{"table_counts", &checkpoint.tableCounts},
                                     std::pair{"peer_counts", &checkpoint.peerCounts},
                                     std::pair{"reverse_counts", &checkpoint.reverseCounts}}) {
    if (!*counts) continue;
    out += fmt::format(R"(,"{}":)", name);
    appendCounts(out, **counts);
  }
  out += fmt::format(R"(,"report_length":{},"report_records":{},"findings":{},"repair_length":{})",
                     checkpoint.reportLength, checkpoint.reportRecords, checkpoint.findings,
                     checkpoint.repairLength);
  for (const auto& [name, units] : {std::pair{"read_units", &checkpoint.passReadUnits},
                                    std::pair{"passed_read_units", &checkpoint.passedReadUnits}}) {
    if (*units) {
      out += fmt::format(R"(,"{}":{{"source":{},"target":{}}})", name, (*units)->source,
                         (*units)->target);
    }
  }
  out += '}';
  out += '\n';
  return out;
}

Result<Checkpoint> parseCheckpoint(std::string_view text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  element root;
  if (auto error = parser.parse(padded).get(root); error != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput,
                fmt::format("not valid JSON ({})", simdjson::error_message(error)));
  }
  object top;
  if (root.get(top) != simdjson::SUCCESS) return fail(ErrorCode::InvalidInput, "not a JSON object");
  auto version = count(top, "version");
  if (!version) return tl::unexpected(version.error());
  if (*version != kVersion) {
    return fail(ErrorCode::Unsupported, fmt::format("version {} unknown", *version));
  }

  Checkpoint checkpoint;
  auto settings = member(top, "settings");
  object settingsObject;
  if (!settings || settings->get(settingsObject) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "member settings missing or not an object");
  }
  for (auto field : settingsObject) {
    std::string_view value;
    if (field.value.get(value) != simdjson::SUCCESS) {
      return fail(ErrorCode::InvalidInput, fmt::format("setting {} is not a text", field.key));
    }
    checkpoint.settings.emplace(std::string(field.key), std::string(value));
  }
  auto indexes = member(top, "indexes");
  if (!indexes) return tl::unexpected(indexes.error());
  auto names = readTexts(*indexes, "indexes");
  if (!names) return tl::unexpected(names.error());
  checkpoint.indexes = std::move(*names);
  auto pass = count(top, "pass");
  if (!pass) return tl::unexpected(pass.error());
  checkpoint.pass = *pass;

  auto segments = member(top, "segments");
  simdjson::dom::array segmentArray;
  if (!segments || segments->get(segmentArray) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "member segments missing or not an array");
  }
  for (element entry : segmentArray) {
    auto mark = readSegment(entry);
    if (!mark) return rewrap(mark.error(), "segments: " + mark.error().message);
    checkpoint.segments.push_back(std::move(*mark));
  }
  auto counts = readCounts(top, "counts");
  if (!counts) return tl::unexpected(counts.error());
  checkpoint.counts = *counts;
  for (const auto& [name, counts] : {std::pair{"table_counts", &checkpoint.tableCounts},
                                     std::pair{"peer_counts", &checkpoint.peerCounts},
                                     std::pair{"reverse_counts", &checkpoint.reverseCounts}}) {
    if (top[name].error() != simdjson::SUCCESS) continue;
    auto read = readCounts(top, name);
    if (!read) return tl::unexpected(read.error());
    *counts = *read;
  }
  auto reportLength = count(top, "report_length");
  auto reportRecords = count(top, "report_records");
  auto findings = count(top, "findings");
  auto repairLength = count(top, "repair_length");
  for (const auto* number : {&reportLength, &reportRecords, &findings, &repairLength}) {
    if (!*number) return tl::unexpected(number->error());
  }
  checkpoint.reportLength = static_cast<uint64_t>(*reportLength);
  checkpoint.reportRecords = *reportRecords;
  checkpoint.findings = *findings;
  checkpoint.repairLength = static_cast<uint64_t>(*repairLength);
  if (checkpoint.findings > checkpoint.reportRecords) {
    return fail(ErrorCode::InvalidInput, "more findings than records");
  }
  for (const auto& [name, units] : {std::pair{"read_units", &checkpoint.passReadUnits},
                                    std::pair{"passed_read_units", &checkpoint.passedReadUnits}}) {
    element value;
    if (top[name].get(value) != simdjson::SUCCESS) continue;
    object sides;
    ReadUnits read;
    if (value.get(sides) != simdjson::SUCCESS ||
        sides["source"].get(read.source) != simdjson::SUCCESS ||
        sides["target"].get(read.target) != simdjson::SUCCESS || !(read.source >= 0) ||
        !(read.target >= 0) || !std::isfinite(read.source) || !std::isfinite(read.target)) {
      return fail(ErrorCode::InvalidInput, fmt::format("member {} is not read units", name));
    }
    *units = read;
  }
  return checkpoint;
}

std::string settingsMismatch(const std::map<std::string, std::string>& recorded,
                             const std::map<std::string, std::string>& current) {
  for (const auto& [name, value] : current) {
    auto found = recorded.find(name);
    const std::string before = found == recorded.end() ? "not set" : found->second;
    if (found == recorded.end() || found->second != value) {
      return fmt::format("{} was {}, is {}", name, before, value);
    }
  }
  for (const auto& [name, value] : recorded) {
    if (!current.contains(name)) return fmt::format("{} was {}, is not set", name, value);
  }
  return {};
}

}  // namespace quorlet
