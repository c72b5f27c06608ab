#pragma once

// A chain test's world: a scratch home directory, an environment, and the fakes behind the
// providers, plus the answers of the real services in their wire formats.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "auth/chain.h"
#include "fakes.h"

namespace quorlet::testing {

inline const std::string kStsOverride = "http://127.0.0.1:4566/";
inline const std::string kImds = "http://169.254.169.254";
inline const std::string kImdsCredentials = kImds + "/latest/meta-data/iam/security-credentials/";
inline const std::string kEcsUrl = "http://169.254.170.2/v2/credentials/zq9-task-id";

inline std::string stsAnswer(const std::string& action, const std::string& keyId,
                             const std::string& secret, const std::string& token,
                             const std::string& expiration = "2026-01-01T01:00:00Z") {
  return "<" + action + "Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">\n  <" +
         action + "Result>\n    <Credentials>\n      <SessionToken>" + token +
         "</SessionToken>\n      <SecretAccessKey>" + secret +
         "</SecretAccessKey>\n      <Expiration>" + expiration +
         "</Expiration>\n      <AccessKeyId>" + keyId +
         "</AccessKeyId>\n    </Credentials>\n    "
         "<AssumedRoleUser><Arn>arn:aws:sts::1:assumed-role/"
         "r/s</Arn><AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser>\n  </" +
         action +
         "Result>\n  <ResponseMetadata><RequestId>c6104cbe</RequestId></ResponseMetadata>\n</" +
         action + "Response>\n";
}

inline std::string stsError(const std::string& code, const std::string& message) {
  return "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error><Type>Sender"
         "</Type><Code>" +
         code + "</Code><Message>" + message +
         "</Message></Error><RequestId>c6104cbe</RequestId></ErrorResponse>";
}

inline std::string jsonCredentials(const std::string& keyId, const std::string& secret,
                                   const std::string& token,
                                   const std::string& expiration = "2026-01-01T06:00:00Z") {
  return R"({"Code":"Success","Type":"AWS-HMAC","AccessKeyId":")" + keyId +
         R"(","SecretAccessKey":")" + secret + R"(","Token":")" + token + R"(","Expiration":")" +
         expiration + R"("})";
}

// Instance metadata that works, with one role "r".
inline void serveImds(ScriptedTransport& transport, const std::string& keyId = "ASIAIMDS") {
  transport.respond("PUT", kImds + "/latest/api/token", 200, "zq9-imds-token");
  transport.respond("GET", kImdsCredentials, 200, "r\n");
  transport.respond("GET", kImdsCredentials + "r", 200,
                    jsonCredentials(keyId, "zq9-imds-secret", "zq9-imds-session"));
}

// The variables of a ChainWorld, read as they are at each lookup.
class WorldEnvironment final : public Environment {
 public:
  explicit WorldEnvironment(const std::map<std::string, std::string, std::less<>>& variables)
      : variables_(variables) {}
  std::optional<std::string> get(std::string_view name) const override {
    auto found = variables_.find(name);
    if (found == variables_.end()) return std::nullopt;
    return found->second;
  }

 private:
  const std::map<std::string, std::string, std::less<>>& variables_;
};

class ChainWorld {
 public:
  ChainWorld() { env["HOME"] = dir.path(); }

  // Text with every "{dir}" replaced by the scratch directory.
  std::string expand(std::string text) const {
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at)) {
      text.replace(at, 5, dir.path());
    }
    return text;
  }

  // Writes ~/.aws/NAME.
  void awsFile(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(dir.path() + "/.aws");
    dir.write(".aws/" + name, content);
  }

  AuthServices services() { return AuthServices{transport, processes, clock}; }
  const Environment& environment() const { return environment_; }

  std::unique_ptr<CredentialChain> chain(ChainSettings settings = {"", "eu-west-1"}) {
    return makeDefaultChain(settings, environment(), services());
  }

  ScratchDir dir;
  FakeClock clock;
  ScriptedTransport transport;
  FakeProcessRunner processes;
  std::map<std::string, std::string, std::less<>> env;

 private:
  WorldEnvironment environment_{env};
};

}  // namespace quorlet::testing
