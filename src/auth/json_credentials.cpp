#include "auth/json_credentials.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "auth/timestamp.h"

namespace quorlet {
namespace {

// A member that must be a non-empty text when required; an optional one may be absent or null
// (helpers write "SessionToken": null for long-lived keys), which reads as empty.
Result<std::string> textMember(simdjson::dom::object object, std::string_view name, bool required) {
  simdjson::dom::element value;
  if (object[name].get(value) != simdjson::SUCCESS) {
    if (required) return fail(ErrorCode::InvalidInput, fmt::format("lacks {}", name));
    return std::string();
  }
  if (!required && value.is_null()) return std::string();
  std::string_view text;
  if (value.get(text) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, fmt::format("{} is not a text", name));
  }
  if (text.empty() && required) {
    return fail(ErrorCode::InvalidInput, fmt::format("{} is empty", name));
  }
  return std::string(text);
}

}  // namespace

Result<AwsCredentials> parseJsonCredentials(std::string_view document,
                                            const JsonCredentialsShape& shape) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(document);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root); error != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput,
                fmt::format("is not valid JSON ({})", simdjson::error_message(error)));
  }
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    return fail(ErrorCode::InvalidInput, "is not a JSON object");
  }

  if (shape.versionOne) {
    simdjson::dom::element version;
    if (object["Version"].get(version) != simdjson::SUCCESS) {
      return fail(ErrorCode::InvalidInput, "lacks Version");
    }
    // Any JSON number equal to 1 is version 1: some helpers write 1.0.
    int64_t number = 0;
    double real = 0;
    if (version.get(number) == simdjson::SUCCESS) {
      if (number != 1) {
        return fail(ErrorCode::InvalidInput, fmt::format("has Version {}, expected 1", number));
      }
    } else if (version.get(real) == simdjson::SUCCESS) {
      if (real != 1.0) {
        return fail(ErrorCode::InvalidInput, fmt::format("has Version {}, expected 1", real));
      }
    } else {
      return fail(ErrorCode::InvalidInput, "has a Version that is not 1");
    }
  }
  if (shape.codeSuccess) {
    auto code = textMember(object, "Code", false);
    if (!code) return tl::unexpected(code.error());
    if (!code->empty() && *code != "Success") {
      return fail(ErrorCode::Refused, fmt::format("has Code {}, expected Success", *code));
    }
  }

  AwsCredentials out;
  auto keyId = textMember(object, "AccessKeyId", true);
  if (!keyId) return tl::unexpected(keyId.error());
  auto secret = textMember(object, "SecretAccessKey", true);
  if (!secret) return tl::unexpected(secret.error());
  auto token = textMember(object, shape.tokenMember, shape.tokenRequired);
  if (!token) return tl::unexpected(token.error());
  auto expiration = textMember(object, "Expiration", shape.expirationRequired);
  if (!expiration) return tl::unexpected(expiration.error());
  if (!expiration->empty()) {
    out.expiration = parseTimestamp(*expiration);
    if (!out.expiration) {
      return fail(ErrorCode::InvalidInput, "has an Expiration that is not an RFC 3339 time");
    }
  }
  out.keys = Credentials{std::move(*keyId), std::move(*secret), std::move(*token)};
  return out;
}

}  // namespace quorlet
