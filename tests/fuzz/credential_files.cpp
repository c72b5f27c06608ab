// The reader of the AWS shared config and credentials files. Input: one file's text, read as the
// config file and as the credentials file.
//
// Properties beyond "no crash, no undefined behaviour": a refused text is refused with the file's
// name, a line number within the text and one of the fixed reasons (never the line itself, which
// may hold a secret); a read one has non-empty profile names, lower-case trimmed keys, trimmed
// one-line values, continued values that name one of the profile's keys and lines of the text in
// order, and reads back the same once written out again as a credentials file.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "auth/profile_files.h"
#include "check.h"

namespace {

using namespace quorlet;

constexpr std::array<std::string_view, 5> kReasons = {
    "a section header lacks its ']'",   "unexpected text after a section header",
    "a section header without a name",  "expected a [section] header or a key = value line",
    "a key = value line without a key",
};
constexpr std::string_view kBeforeSection = "a key = value line before any [section] header";

bool trimmed(std::string_view text) {
  auto edge = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  return text.empty() || (!edge(text.front()) && !edge(text.back()));
}

void checkRefusal(std::string_view text, const std::string& message) {
  constexpr std::string_view kOpening = "cannot parse FILE line ";
  FUZZ_REQUIRE(message.starts_with(kOpening), text, message);
  const size_t colon = message.find(": ", kOpening.size());
  FUZZ_REQUIRE(colon != std::string::npos, text, message);
  const std::string number = message.substr(kOpening.size(), colon - kOpening.size());
  FUZZ_REQUIRE(
      !number.empty() && number.size() < 10 &&
          std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }),
      text, message);
  const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  FUZZ_REQUIRE(std::stoul(number) >= 1 && std::stoul(number) <= lines, text, message);
  const std::string_view reason = std::string_view(message).substr(colon + 2);
  FUZZ_REQUIRE(reason == kBeforeSection ||
                   std::find(kReasons.begin(), kReasons.end(), reason) != kReasons.end(),
               text, message);
}

std::string writtenOut(const ProfileMap& profiles) {
  std::string out;
  for (const auto& [name, profile] : profiles) {
    out += "[" + name + "]\n";
    // No blank after "=": a value that opens with "#" or ";" is a value, not a comment.
    for (const auto& [key, value] : profile.values) out += key + "=" + value + "\n";
  }
  return out;
}

void checkProfiles(std::string_view text, const ProfileMap& profiles) {
  for (const auto& [name, profile] : profiles) {
    FUZZ_REQUIRE(!name.empty() && trimmed(name) && name.find('\n') == std::string::npos, text,
                 name);
    for (const auto& [key, value] : profile.values) {
      FUZZ_REQUIRE(!key.empty() && trimmed(key) && key.find('\n') == std::string::npos, text, key);
      FUZZ_REQUIRE(
          std::none_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; }), text,
          key);
      FUZZ_REQUIRE(trimmed(value) && value.find('\n') == std::string::npos, text, value);
    }
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const auto& continued : profile.continued) {
      FUZZ_REQUIRE(profile.has(continued.key) && continued.file == "FILE", text, continued.key);
      FUZZ_REQUIRE(continued.keyLine >= 1 && continued.keyLine < continued.continuationLine &&
                       continued.continuationLine <= lines,
                   text, continued.key);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (ProfileFileKind kind : {ProfileFileKind::kConfig, ProfileFileKind::kCredentials}) {
    auto parsed = parseProfileFile(text, kind, "FILE");
    if (!parsed) {
      checkRefusal(text, parsed.error().message);
      continue;
    }
    checkProfiles(text, *parsed);
    const std::string again = writtenOut(*parsed);
    auto reread = parseProfileFile(again, ProfileFileKind::kCredentials, "FILE");
    FUZZ_REQUIRE(reread.has_value(), again, reread ? "" : reread.error().message);
    FUZZ_REQUIRE(writtenOut(*reread) == again, text, again);
  }
  return 0;
}
