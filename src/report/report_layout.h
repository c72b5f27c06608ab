#pragma once

// The outer layout of a report file, as the report writer writes it and the merge tool reads and
// writes it again: one JSON object, one record per line,
//
//   {"meta":META,"records":[
//   RECORD,
//   RECORD
//   ]}
//
// so that a report can be read, cut back and followed line by line. A report without records
// holds one empty line between its header and its closing line.

#include <string>
#include <string_view>

namespace quorlet::report_layout {

// The header line is kMetaOpen, the meta object, kRecordsOpen and a line feed.
inline constexpr std::string_view kMetaOpen = "{\"meta\":";
inline constexpr std::string_view kRecordsOpen = ",\"records\":[";
// Between two records.
inline constexpr std::string_view kSeparator = ",\n";
// After the last record (or after the header, when there is none).
inline constexpr std::string_view kClosing = "\n]}\n";

// The header line for `meta` (a JSON object), its line feed included.
inline std::string header(std::string_view meta) {
  std::string line(kMetaOpen);
  line += meta;
  line += kRecordsOpen;
  line += '\n';
  return line;
}

}  // namespace quorlet::report_layout
