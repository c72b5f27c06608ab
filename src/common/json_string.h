#pragma once

// JSON string literals (with their quotes), one function per escaping rule. Both append to `out`.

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

}  // namespace quorlet
