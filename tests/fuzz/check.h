#pragma once

// What the fuzz targets share: strict validators for the texts the program writes, and the way a
// broken property ends the run (abort, so that libFuzzer keeps the input that broke it).

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorlet::fuzz {

// Ends the run with the property and the texts involved; libFuzzer saves the input.
[[noreturn]] inline void broken(const char* property, std::string_view a = {},
                                std::string_view b = {}) {
  std::fprintf(stderr, "property broken: %s\n  a: %.*s\n  b: %.*s\n", property,
               static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

#define FUZZ_REQUIRE(condition, ...)                                      \
  do {                                                                    \
    if (!(condition)) ::quorlet::fuzz::broken(#condition, ##__VA_ARGS__); \
  } while (false)

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool isValidUtf8(std::string_view text);

// One JSON number as RFC 8259 writes it: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view text);

// One complete JSON value (RFC 8259, any number size), nothing after it but whitespace, and
// valid UTF-8 throughout. Nesting deeper than 10,000 levels counts as invalid.
bool isValidJson(std::string_view text);

}  // namespace quorlet::fuzz
