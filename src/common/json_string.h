#pragma once

// Quoted string literals (with their quotes), one quoting routine for every escaping rule the
// system writes: two JSON rules, the quoted text form of values and the quoted form of raw bytes.
// Each appends to `out`. All are pure functions, safe to call from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorlet {

// Escapes only what JSON requires: the quote, the backslash and the bytes below 0x20 (\b \f \n
// \r \t by name, the others as \u00XX). Every other byte is copied unchanged, so text goes to
// the service exactly as it came from it.
void appendJsonStringMinimal(std::string& out, std::string_view text);

// Escapes as the report needs: what JSON requires, plus <, > and & as \u003c, \u003e and \u0026
// and U+2028/U+2029 as \u2028/\u2029, with every byte that is not part of valid UTF-8 replaced
// by \ufffd. The output is then valid UTF-8 and safe to embed in HTML or JavaScript.
void appendJsonStringHtmlSafe(std::string& out, std::string_view text);

// Whether a code point is copied as it is in the quoted text form (the printable ones).
using CodePointTest = bool (*)(uint32_t codePoint);

// The quoted text form (not JSON): the quote and the backslash escaped, ASCII control bytes and
// DEL as \a \b \f \n \r \t \v or \xXX, a code point `printable` refuses as \uXXXX or \UXXXXXXXX,
// and every byte that is not part of valid UTF-8 as \xXX.
void appendQuotedText(std::string& out, std::string_view text, CodePointTest printable);

// The quoted form of bytes as they are (the wire values in debug texts): the quote and the
// backslash escaped, bytes below 0x20 and DEL as \xXX, every other byte copied unchanged.
void appendQuotedBytes(std::string& out, std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at text[i] and its code point, or 0
// when text[i] does not begin one: overlong forms, surrogates, code points above U+10FFFF and
// cut-off sequences are not well formed. An ASCII byte is a sequence of 1.
size_t utf8SequenceAt(std::string_view text, size_t i, uint32_t& codePoint);

}  // namespace quorlet
