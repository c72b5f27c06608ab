#include "report/report_encode.h"

#include <fmt/format.h>

#include "common/json_string.h"
#include "report/json_writer.h"

namespace quorlet {

namespace {

// Members are written in a fixed order, each preceded by a comma except the first of its object.
struct ObjectWriter {
  std::string& out;
  bool first = true;

  explicit ObjectWriter(std::string& o) : out(o) { out.push_back('{'); }
  void key(std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(name);  // member names are plain lower snake-case ASCII
    out.append("\":");
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    appendJsonStringHtmlSafe(out, value);
  }
  void textUnlessEmpty(std::string_view name, std::string_view value) {
    if (!value.empty()) text(name, value);
  }
  void integer(std::string_view name, int64_t value) {
    key(name);
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out.append(value ? "true" : "false");
  }
  void setting(const NamedSetting& setting) {
    const SettingValue& value = setting.value;
    if (const bool* b = std::get_if<bool>(&value)) {
      boolean(setting.name, *b);
    } else if (const int64_t* i = std::get_if<int64_t>(&value)) {
      integer(setting.name, *i);
    } else if (const double* d = std::get_if<double>(&value)) {
      // Settings are finite: validation refuses anything else.
      key(setting.name);
      static_cast<void>(appendJsonNumber(out, Number(*d)));
    } else if (const std::string* t = std::get_if<std::string>(&value)) {
      text(setting.name, *t);
    } else {
      key(setting.name);
      out.push_back('[');
      const auto& texts = std::get<std::vector<std::string>>(value);
      for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out.push_back(',');
        appendJsonStringHtmlSafe(out, texts[i]);
      }
      out.push_back(']');
    }
  }
  void end() { out.push_back('}'); }
};

void appendKeySchema(std::string& out, const KeySchema& k) {
  ObjectWriter w(out);
  w.text("partition_key", k.partitionKey);
  w.textUnlessEmpty("sort_key", k.sortKey);
  w.end();
}

void appendTableKeys(std::string& out, const TableKeys& t) {
  ObjectWriter w(out);
  w.text("table_name", t.tableName);
  w.key("primary_key");
  appendKeySchema(out, t.primaryKey);
  if (!t.lsis.empty()) {
    w.key("lsis");
    out.push_back('[');
    for (size_t i = 0; i < t.lsis.size(); ++i) {
      if (i) out.push_back(',');
      const IndexKeys& index = t.lsis[i];
      ObjectWriter iw(out);
      iw.text("name", index.name);
      iw.text("partition_key", index.keys.partitionKey);
      iw.textUnlessEmpty("sort_key", index.keys.sortKey);
      iw.end();
    }
    out.push_back(']');
  }
  w.end();
}

}  // namespace

std::string encodeMeta(const ReportMeta& m) {
  std::string out;
  out.reserve(512);
  ObjectWriter w(out);
  w.text("schema_version", m.schemaVersion);
  w.text("start_time", m.startTime);
  for (const auto& setting : m.settings) w.setting(setting);
  if (m.sourceDesc) {
    w.key("source_desc");
    appendTableKeys(out, *m.sourceDesc);
  }
  if (m.targetDesc) {
    w.key("target_desc");
    appendTableKeys(out, *m.targetDesc);
  }
  for (const auto& setting : m.optionalSettings) w.setting(setting);
  w.end();
  return out;
}

Result<std::string> encodeRecord(const DiffRecord& r) {
  std::string out;
  out.reserve(256);
  ObjectWriter w(out);
  w.text("ts", r.ts);
  w.text("type", recordTypeName(r.type));
  w.textUnlessEmpty("table", r.table);
  w.textUnlessEmpty("base", r.base);
  w.textUnlessEmpty("peer", r.peer);
  w.textUnlessEmpty("index_name", r.indexName);
  w.textUnlessEmpty("setting", r.setting);
  if (r.source) {
    w.key("source");
    if (auto st = appendJsonValue(out, *r.source); !st) return tl::unexpected(st.error());
  }
  if (r.target) {
    w.key("target");
    if (auto st = appendJsonValue(out, *r.target); !st) return tl::unexpected(st.error());
  }
  w.textUnlessEmpty("missing_in", r.missingIn);
  if (r.key && !r.key->empty()) {
    w.key("key");
    if (auto st = appendJsonMap(out, *r.key); !st) return tl::unexpected(st.error());
  }
  if (r.baseItem) {
    w.key("base_item");
    if (auto st = appendJsonValue(out, *r.baseItem); !st) return tl::unexpected(st.error());
  }
  if (r.peerItem) {
    w.key("peer_item");
    if (auto st = appendJsonValue(out, *r.peerItem); !st) return tl::unexpected(st.error());
  }
  w.textUnlessEmpty("cmp_diff", r.cmpDiff);
  w.textUnlessEmpty("error", r.error);
  w.textUnlessEmpty("missing", r.missing);
  if (r.summary) {
    w.key("summary");
    ObjectWriter sw(out);
    sw.integer("compared", r.summary->compared);
    sw.integer("diff", r.summary->diff);
    sw.integer("missing", r.summary->missing);
    sw.integer("error", r.summary->error);
    if (r.summary->settled) sw.integer("settled", *r.summary->settled);
    if (r.summary->scanMatched) sw.integer("scan_matched", *r.summary->scanMatched);
    if (r.summary->lookedUp) sw.integer("looked_up", *r.summary->lookedUp);
    if (r.summary->interrupted) sw.boolean("interrupted", true);
    if (r.summary->aborted) sw.boolean("aborted", true);
    sw.end();
  }
  if (r.readUnits) {
    w.key("read_units");
    ObjectWriter uw(out);
    for (const auto& [side, units] :
         {std::pair{"source", r.readUnits->source}, std::pair{"target", r.readUnits->target}}) {
      uw.key(side);
      if (auto st = appendJsonNumber(out, Number(units)); !st) return tl::unexpected(st.error());
    }
    uw.end();
  }
  w.end();
  return out;
}

}  // namespace quorlet
