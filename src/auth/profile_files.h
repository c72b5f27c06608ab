#pragma once

// The AWS shared configuration and credentials files: INI-like text with one section per profile,
// read as the AWS CLI (botocore, over Python's configparser) reads them, except where noted.
// The config file names profiles "[default]" and "[profile NAME]" (its other sections, such as
// "[sso-session x]", are skipped); the credentials file names them "[NAME]". Keys are compared in
// lower case and end at the first '=' or ':'; "#" and ";" start comment lines. A line indented
// deeper than the key line above it continues that key's value, blank lines and comment lines
// in between included; a key with an empty value and such lines under it is a nested block (as
// the AWS tools write for s3 settings).
//
// Read more sensibly than the CLI does: "#" or ";" after a blank starts a comment inside a value
// too (the CLI would send it as part of a key), a UTF-8 byte order mark is skipped, blanks inside
// a section header's brackets are ignored, and a repeated section or key adds to or replaces the
// earlier one instead of making the whole file unreadable.
//
// A small parser of our own rather than Debian's inih: its build cuts lines at 200 bytes (session
// tokens are longer) and reads indentation otherwise than the AWS tools do.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/environment.h"
#include "common/error.h"

namespace quorlet {

// A value that went on over indented lines. The AWS tools would read those lines as part of the
// value; credentials are never taken from such a profile, since the value could not be what the
// file's author meant.
struct ContinuedValue {
  std::string key;
  std::string file;  // the display name the file was parsed under
  int keyLine = 0;
  int continuationLine = 0;  // the first indented line that continues it
};

struct Profile {
  std::map<std::string, std::string, std::less<>> values;  // lower-case key -> first line
  std::vector<ContinuedValue> continued;                   // in the order of the file(s)

  // The value, empty when the key is absent.
  std::string get(std::string_view key) const;
  bool has(std::string_view key) const { return values.find(key) != values.end(); }
};

using ProfileMap = std::map<std::string, Profile, std::less<>>;

enum class ProfileFileKind { kConfig, kCredentials };

// One file's profiles. A repeated section adds to the profile; a repeated key takes the last
// value. The error names `displayName` and the line number, never the line's text.
Result<ProfileMap> parseProfileFile(std::string_view text, ProfileFileKind kind,
                                    std::string_view displayName);

// Both files: each one's profiles as written, and the two merged, where for a key set in both
// the credentials file's value wins. Credentials themselves are read from one file at a time
// (see credentialsIn); every other setting from the merged profile.
struct ProfileFiles {
  ProfileMap profiles;  // merged
  ProfileMap configProfiles;
  ProfileMap credentialsProfiles;
  std::string configPath;
  std::string credentialsPath;

  const Profile* find(std::string_view name) const;
  // The profile's section in one file, null when that file has none.
  const Profile* findIn(ProfileFileKind kind, std::string_view name) const;
};

// Reads AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE, by default ~/.aws/config and
// ~/.aws/credentials ("~" from HOME). A file that does not exist counts as empty; one that cannot
// be read or parsed is an error.
Result<ProfileFiles> loadProfileFiles(const Environment& environment);

}  // namespace quorlet
