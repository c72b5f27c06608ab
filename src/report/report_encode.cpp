#include "report/report_encode.h"

#include <fmt/format.h>

#include "report/json_writer.h"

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
    appendJsonString(out, value);
  }
  void textUnlessEmpty(std::string_view name, std::string_view value) {
    if (!value.empty()) text(name, value);
  }
  void integer(std::string_view name, int64_t value) {
    key(name);
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
  void end() { out.push_back('}'); }
};

void appendKeySchema(std::string& out, const KeySchema& k) {
  ObjectWriter w(out);
  w.text("partition_key", k.PartitionKey);
  w.textUnlessEmpty("sort_key", k.SortKey);
  w.end();
}

void appendTableDesc(std::string& out, const TableDesc& t) {
  ObjectWriter w(out);
  w.text("table_name", t.TableName);
  w.key("primary_key");
  appendKeySchema(out, t.PrimaryKey);
  if (!t.LSIs.empty()) {
    w.key("lsis");
    out.push_back('[');
    for (size_t i = 0; i < t.LSIs.size(); ++i) {
      if (i) out.push_back(',');
      const IndexDesc& index = t.LSIs[i];
      ObjectWriter iw(out);
      iw.text("name", index.Name);
      iw.text("partition_key", index.PartitionKey);
      iw.textUnlessEmpty("sort_key", index.SortKey);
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
  w.text("schema_version", m.SchemaVersion);
  w.text("start_time", m.StartTime);
  w.text("check_mode", m.CheckMode);
  w.integer("sample", m.Sample);
  w.integer("scan_parallel", m.ScanParallel);
  w.integer("check_parallel", m.CheckParallel);
  w.integer("qps_full", m.QpsFull);
  w.integer("qps_full_batch_num", m.QpsBatchNum);
  w.text("source_table", m.SourceTable);
  w.text("target_table", m.TargetTable);
  if (m.SourceDesc) {
    w.key("source_desc");
    appendTableDesc(out, *m.SourceDesc);
  }
  if (m.TargetDesc) {
    w.key("target_desc");
    appendTableDesc(out, *m.TargetDesc);
  }
  w.end();
  return out;
}

Result<std::string> encodeRecord(const DiffRecord& r) {
  std::string out;
  out.reserve(256);
  ObjectWriter w(out);
  w.text("ts", r.Ts);
  w.text("type", r.Type);
  w.textUnlessEmpty("table", r.Table);
  w.textUnlessEmpty("base", r.Base);
  w.textUnlessEmpty("peer", r.Peer);
  w.textUnlessEmpty("index_name", r.IndexName);
  w.textUnlessEmpty("missing_in", r.MissingIn);
  if (r.Key && !r.Key->empty()) {
    w.key("key");
    if (auto st = appendJsonMap(out, *r.Key); !st) return tl::unexpected(st.error());
  }
  if (r.BaseItem) {
    w.key("base_item");
    if (auto st = appendJsonValue(out, *r.BaseItem); !st) return tl::unexpected(st.error());
  }
  if (r.PeerItem) {
    w.key("peer_item");
    if (auto st = appendJsonValue(out, *r.PeerItem); !st) return tl::unexpected(st.error());
  }
  w.textUnlessEmpty("cmp_diff", r.CmpDiff);
  w.textUnlessEmpty("error", r.Error);
  w.textUnlessEmpty("missing", r.Missing);
  if (r.Summary) {
    w.key("summary");
    ObjectWriter sw(out);
    sw.integer("compared", r.Summary->Compared);
    sw.integer("diff", r.Summary->Diff);
    sw.integer("missing", r.Summary->Missing);
    sw.integer("error", r.Summary->Error);
    sw.end();
  }
  w.end();
  return out;
}
