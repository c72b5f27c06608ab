#include "common/os_error.h"

#include <cctype>
#include <cstring>

namespace quorlet {
namespace {

std::string reason(int err) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  std::string text = strerror_r(err, buffer, sizeof buffer);
  // Reasons read as the tail of a sentence: "no such file or directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string osReason(int err) {
  return reason(err);
}

std::string osError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason(err);
  return text;
}

std::string osError(std::string_view op, std::string_view from, std::string_view to, int err) {
  std::string text(op);
  text += ' ';
  text += from;
  text += ' ';
  text += to;
  text += ": ";
  text += reason(err);
  return text;
}

}  // namespace quorlet
