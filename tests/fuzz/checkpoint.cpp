// The reader of checkpoint files. Input: a file's text.
//
// Properties beyond "no crash, no undefined behaviour": a checkpoint read back is written out as
// valid JSON, reads back equal, and is written out the same again; counts and lengths are never
// negative and never more findings than records.

#include "report/checkpoint.h"

#include <string>
#include <string_view>

#include "check.h"

namespace {

using namespace quorlet;

bool countsValid(const TableSummary& counts) {
  return counts.compared >= 0 && counts.diff >= 0 && counts.missing >= 0 && counts.error >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parseCheckpoint(text);
  if (!parsed) {
    FUZZ_REQUIRE(!parsed.error().message.empty(), text);
    return 0;
  }
  FUZZ_REQUIRE(parsed->pass >= 0 && parsed->reportRecords >= 0 && parsed->findings >= 0, text);
  FUZZ_REQUIRE(parsed->findings <= parsed->reportRecords, text);
  FUZZ_REQUIRE(countsValid(parsed->counts), text);
  FUZZ_REQUIRE(!parsed->tableCounts || countsValid(*parsed->tableCounts), text);
  const std::string written = encodeCheckpoint(*parsed);
  FUZZ_REQUIRE(fuzz::isValidJson(written), text, written);
  auto reread = parseCheckpoint(written);
  FUZZ_REQUIRE(reread.has_value(), written, reread ? "" : reread.error().message);
  FUZZ_REQUIRE(*reread == *parsed, text, written);
  FUZZ_REQUIRE(encodeCheckpoint(*reread) == written, written, encodeCheckpoint(*reread));
  return 0;
}
