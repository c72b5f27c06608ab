#include <fmt/format.h>

#include "report/report_encode.h"
#include "value/text.h"

std::string recordText(const DiffRecord& r) {
  std::string out;
  auto it = std::back_inserter(out);
  fmt::format_to(it,
                 "{{Ts:{} Type:{} Table:{} Base:{} Peer:{} IndexName:{} MissingIn:{} Key:", r.Ts,
                 r.Type, r.Table, r.Base, r.Peer, r.IndexName, r.MissingIn);
  out.append(r.Key ? defaultText(*r.Key) : std::string("map[]"));
  // An item that was never set prints like a null one.
  out.append(" BaseItem:");
  out.append(r.BaseItem ? defaultText(*r.BaseItem) : std::string("<nil>"));
  out.append(" PeerItem:");
  out.append(r.PeerItem ? defaultText(*r.PeerItem) : std::string("<nil>"));
  fmt::format_to(it, " CmpDiff:{} Error:{} Missing:{} Summary:", r.CmpDiff, r.Error, r.Missing);
  if (r.Summary) {
    fmt::format_to(it, "{{Compared:{} Diff:{} Missing:{} Error:{}}}", r.Summary->Compared,
                   r.Summary->Diff, r.Summary->Missing, r.Summary->Error);
  } else {
    out.append("<nil>");
  }
  out.push_back('}');
  return out;
}
