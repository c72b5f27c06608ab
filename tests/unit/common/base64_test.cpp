/*
 * Checks that Base64 text is encoded with the standard alphabet and padding, and that decoding
 * reverses it and refuses anything else with std::nullopt.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quorlet;

std::string encode(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

TEST(Base64, KnownVectorsEncodeAndDecode) {
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which covers both
  // non-alphanumeric characters. The zero bytes need an explicit length, or the string would end
  // before them.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decodeBase64(text), bytes);
  }
}

// 256 is 85 groups of three plus one byte, so this also passes through "==" padding.
TEST(Base64, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(decodeBase64(encode(bytes)), bytes);
}

TEST(Base64, RejectsTextThatIsNotPaddedStandardBase64) {
  const std::string_view cases[] = {
      "Zg",        // missing padding
      "Zg=",       // short padding
      "Z===",      // too much padding
      "====",      // padding only
      "Zg==Zg==",  // padding in the middle
      "Zg=a",      // data after padding
      "Zm9v!A==",  // outside the alphabet
      "Zm9-",      // the URL alphabet
      "Zm9v\n",    // whitespace
      "Zm 9",      // whitespace
  };
  for (auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decodeBase64(text), std::nullopt);
  }
}

}  // namespace
