#include <fmt/format.h>

#include "report/report_encode.h"
#include "value/text.h"

namespace quorlet {

std::string recordText(const DiffRecord& r) {
  std::string out;
  auto it = std::back_inserter(out);
  fmt::format_to(it,
                 "{{Ts:{} Type:{} Table:{} Base:{} Peer:{} IndexName:{} MissingIn:{} Key:", r.ts,
                 recordTypeName(r.type), r.table, r.base, r.peer, r.indexName, r.missingIn);
  out.append(r.key ? defaultText(*r.key) : std::string("map[]"));
  // An item that was never set prints like a null one.
  out.append(" BaseItem:");
  out.append(r.baseItem ? defaultText(*r.baseItem) : std::string("<nil>"));
  out.append(" PeerItem:");
  out.append(r.peerItem ? defaultText(*r.peerItem) : std::string("<nil>"));
  fmt::format_to(it, " CmpDiff:{} Error:{} Missing:{} Summary:", r.cmpDiff, r.error, r.missing);
  if (r.summary) {
    fmt::format_to(it, "{{Compared:{} Diff:{} Missing:{} Error:{}}}", r.summary->compared,
                   r.summary->diff, r.summary->missing, r.summary->error);
  } else {
    out.append("<nil>");
  }
  out.push_back('}');
  return out;
}

}  // namespace quorlet
