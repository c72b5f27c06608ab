#include <utf8proc.h>

#include <cstdint>

#include "value/text.h"

namespace quorlet {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// Length of the well-formed UTF-8 sequence at the start of `s` and its code point, or 0 when the
// first byte does not begin one (overlong forms, surrogates, values above U+10FFFF and truncated
// sequences included). Such a byte is escaped on its own and decoding resumes after it.
int decodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  int length;
  unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2;
    cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3;
    cp = b0 & 0x0f;
    if (b0 == 0xe0) low = 0xa0;
    if (b0 == 0xed) high = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xf0) low = 0x90;
    if (b0 == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (int k = 1; k < length; ++k) {
    const unsigned char b = at(i + k);
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xbf)) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  return length;
}

// Letters, marks, numbers, punctuation and symbols; the only printable space is U+0020, which the
// ASCII path handles.
bool isPrintable(uint32_t cp) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c >= 0x20 && c < 0x7f) {
        out += static_cast<char>(c);
      } else {
        switch (c) {
          case '\a':
            out += "\\a";
            break;
          case '\b':
            out += "\\b";
            break;
          case '\f':
            out += "\\f";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\t':
            out += "\\t";
            break;
          case '\v':
            out += "\\v";
            break;
          default:
            out += "\\x";
            appendHex(out, c, 2);
        }
      }
      continue;
    }
    uint32_t cp = 0;
    const int length = decodeUtf8(text, i, cp);
    if (length == 0) {
      out += "\\x";
      appendHex(out, c, 2);
      ++i;
    } else if (isPrintable(cp)) {
      out.append(text.data() + i, length);
      i += length;
    } else if (cp < 0x10000) {
      out += "\\u";
      appendHex(out, cp, 4);
      i += length;
    } else {
      out += "\\U";
      appendHex(out, cp, 8);
      i += length;
    }
  }
  out += '"';
}

std::string quoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

}  // namespace quorlet
