#pragma once

// The JSON credential documents of the container endpoint, instance metadata and
// credential_process helpers. They share AccessKeyId, SecretAccessKey and Expiration, and differ
// in the name of the token member and in what they require.

#include <string_view>

#include "auth/credentials.h"
#include "common/error.h"

namespace quorlet {

struct JsonCredentialsShape {
  std::string_view tokenMember = "Token";  // "SessionToken" for credential_process
  bool tokenRequired = false;
  bool expirationRequired = false;
  bool versionOne = false;   // credential_process: "Version" must be the number 1 (or 1.0)
  bool codeSuccess = false;  // instance metadata: "Code", when present, must be "Success"
};

// The error names the member that is missing or wrong, never a value or the document.
Result<AwsCredentials> parseJsonCredentials(std::string_view document,
                                            const JsonCredentialsShape& shape);

}  // namespace quorlet
