#pragma once

// Base64 with the standard alphabet and "=" padding: DynamoDB carries B and BS members so, and the
// report writes byte strings so.

#include <optional>
#include <string>
#include <string_view>

namespace quorlet {

void appendBase64(std::string& out, std::string_view bytes);

// The decoded bytes, or nullopt when the text is not padded base64 of the standard alphabet.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace quorlet
