#include "common/json_string.h"

#include <array>
#include <cstring>

namespace quorlet {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// The rules differ in which ASCII bytes they escape and how, and in what they do with the bytes
// from 0x80 on; the walk over the text is the same.
enum class Rule { JsonMinimal, JsonHtmlSafe, QuotedText, QuotedBytes };

// For each ASCII byte of a rule: 0 to copy it, else the letter of its escape: '"' and '\\'
// themselves, a named escape (b f n r t, and a v for the quoted text form), or 'x' for the
// rule's hex form (\u00XX in JSON, \xXX in the quoted forms).
constexpr std::array<char, 128> asciiEscapes(Rule rule) {
  std::array<char, 128> escape{};
  for (int c = 0; c < 0x20; ++c) escape[c] = 'x';
  if (rule != Rule::QuotedBytes) {
    escape['\b'] = 'b';
    escape['\f'] = 'f';
    escape['\n'] = 'n';
    escape['\r'] = 'r';
    escape['\t'] = 't';
  }
  escape['"'] = '"';
  escape['\\'] = '\\';
  if (rule == Rule::JsonHtmlSafe) {
    escape['<'] = 'x';
    escape['>'] = 'x';
    escape['&'] = 'x';
  }
  if (rule == Rule::QuotedText) {
    escape['\a'] = 'a';
    escape['\v'] = 'v';
  }
  if (rule == Rule::QuotedText || rule == Rule::QuotedBytes) escape[0x7f] = 'x';
  return escape;
}

template <Rule kRule>
constexpr std::array<char, 128> kEscapes = asciiEscapes(kRule);

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Non-zero when some byte of x equals b.
constexpr uint64_t hasByte(uint64_t x, unsigned char b) {
  uint64_t y = x ^ (kOnes * b);
  return (y - kOnes) & ~y & kHighs;
}

// True when all eight bytes at p are copied unchanged under the rule, with no UTF-8 to look at.
// Most item text is like this, so it is checked a word at a time.
template <Rule kRule>
bool eightPlain(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  uint64_t bad = ((x - kOnes * 0x20) & ~x & kHighs) | hasByte(x, '"') | hasByte(x, '\\');
  if constexpr (kRule == Rule::JsonHtmlSafe || kRule == Rule::QuotedText) bad |= x & kHighs;
  if constexpr (kRule == Rule::JsonHtmlSafe) {
    bad |= hasByte(x, '<') | hasByte(x, '>') | hasByte(x, '&');
  }
  if constexpr (kRule == Rule::QuotedText || kRule == Rule::QuotedBytes) bad |= hasByte(x, 0x7f);
  return bad == 0;
}

template <Rule kRule>
void appendAsciiEscape(std::string& out, unsigned char c, char escape) {
  out += '\\';
  if (escape != 'x') {
    out += escape;
  } else if constexpr (kRule == Rule::QuotedText || kRule == Rule::QuotedBytes) {
    out += 'x';
    appendHex(out, c, 2);
  } else {
    out += "u00";
    appendHex(out, c, 2);
  }
}

template <Rule kRule>
void appendQuotedBy(std::string& out, std::string_view s, CodePointTest printable) {
  out += '"';
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  const auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < s.size()) {
    if (s.size() - i >= 8 && eightPlain<kRule>(s.data() + i)) {
      i += 8;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char escape = kEscapes<kRule>[c];
      if (escape == 0) {
        ++i;
        continue;
      }
      flush();
      appendAsciiEscape<kRule>(out, c, escape);
      start = ++i;
      continue;
    }
    if constexpr (kRule == Rule::JsonMinimal || kRule == Rule::QuotedBytes) {
      ++i;
      continue;
    } else {
      uint32_t cp = 0;
      const size_t n = utf8SequenceAt(s, i, cp);
      if (n == 0) {
        flush();
        if constexpr (kRule == Rule::JsonHtmlSafe) {
          out += "\\ufffd";
        } else {
          out += "\\x";
          appendHex(out, c, 2);
        }
        start = ++i;
        continue;
      }
      bool copied;
      if constexpr (kRule == Rule::JsonHtmlSafe) {
        // U+2028 and U+2029 end lines in JavaScript, so they are escaped.
        copied = cp != 0x2028 && cp != 0x2029;
      } else {
        copied = printable(cp);
      }
      if (!copied) {
        flush();
        out += cp < 0x10000 ? "\\u" : "\\U";
        appendHex(out, cp, cp < 0x10000 ? 4 : 8);
        start = i + n;
      }
      i += n;
    }
  }
  flush();
  out += '"';
}

}  // namespace

size_t utf8SequenceAt(std::string_view s, size_t i, uint32_t& codePoint) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  if (b0 < 0x80) {
    codePoint = b0;
    return 1;
  }
  size_t length;
  uint32_t cp;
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
  if (s.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char b = at(i + k);
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xbf)) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  codePoint = cp;
  return length;
}

void appendJsonStringMinimal(std::string& out, std::string_view text) {
  appendQuotedBy<Rule::JsonMinimal>(out, text, nullptr);
}

void appendJsonStringHtmlSafe(std::string& out, std::string_view text) {
  appendQuotedBy<Rule::JsonHtmlSafe>(out, text, nullptr);
}

void appendQuotedText(std::string& out, std::string_view text, CodePointTest printable) {
  appendQuotedBy<Rule::QuotedText>(out, text, printable);
}

void appendQuotedBytes(std::string& out, std::string_view text) {
  appendQuotedBy<Rule::QuotedBytes>(out, text, nullptr);
}

}  // namespace quorlet
