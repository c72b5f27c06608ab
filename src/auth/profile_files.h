#pragma once

// The AWS shared configuration and credentials files: INI-like text with one section per profile.
// The config file names profiles "[default]" and "[profile NAME]" (its other sections, such as
// "[sso-session x]", are skipped); the credentials file names them "[NAME]". Keys are compared in
// lower case; "#" and ";" start comment lines, and start a comment inside a value when a blank
// precedes them. Indented lines after a "key =" line are a nested block (as the AWS tools write
// for s3 settings) or a continuation, and are skipped.
//
// A small parser of our own rather than Debian's inih: its build cuts lines at 200 bytes (session
// tokens are longer), splits keys at ':' as well as '=', and reads indented lines as
// continuations of the previous value.

#include <map>
#include <string>
#include <string_view>

#include "common/environment.h"
#include "common/error.h"

namespace quorlet {

struct Profile {
  std::map<std::string, std::string, std::less<>> values;  // lower-case key -> value

  // The value, empty when the key is absent.
  std::string get(std::string_view key) const;
};

using ProfileMap = std::map<std::string, Profile, std::less<>>;

enum class ProfileFileKind { kConfig, kCredentials };

// One file's profiles. A repeated section adds to the profile; a repeated key takes the last
// value. The error names `displayName` and the line number, never the line's text.
Result<ProfileMap> parseProfileFile(std::string_view text, ProfileFileKind kind,
                                    std::string_view displayName);

// Both files, merged: for a key set in both, the credentials file's value wins.
struct ProfileFiles {
  ProfileMap profiles;
  std::string configPath;
  std::string credentialsPath;

  const Profile* find(std::string_view name) const;
};

// Reads AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE, by default ~/.aws/config and
// ~/.aws/credentials ("~" from HOME). A file that does not exist counts as empty; one that cannot
// be read or parsed is an error.
Result<ProfileFiles> loadProfileFiles(const Environment& environment);

}  // namespace quorlet
