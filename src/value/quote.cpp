#include <utf8proc.h>

#include "common/json_string.h"
#include "value/text.h"

namespace quorlet {

namespace {

// Letters, marks, numbers, punctuation and symbols; the only printable space is U+0020, which the
// ASCII path handles.
bool isPrintable(uint32_t cp) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  appendQuotedText(out, text, isPrintable);
}

std::string quoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

}  // namespace quorlet
