#include "auth/profile_files.h"

#include <fmt/format.h>

#include <algorithm>

#include "auth/read_file.h"

namespace quorlet {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimFront(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  text = trimFront(text);
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return out;
}

// The value with a trailing comment cut off: "#" or ";" after a blank starts one.
std::string_view withoutComment(std::string_view value) {
  for (size_t i = 1; i < value.size(); ++i) {
    if ((value[i] == '#' || value[i] == ';') && isBlank(value[i - 1])) return value.substr(0, i);
  }
  return value;
}

// The profile a section header names, or empty for a section that is not a profile.
std::string profileName(std::string_view header, ProfileFileKind kind) {
  if (kind == ProfileFileKind::kCredentials || header == "default") return std::string(header);
  constexpr std::string_view kPrefix = "profile";
  if (header.substr(0, kPrefix.size()) == kPrefix && header.size() > kPrefix.size() &&
      isBlank(header[kPrefix.size()])) {
    return std::string(trim(header.substr(kPrefix.size())));
  }
  return "";
}

}  // namespace

std::string Profile::get(std::string_view key) const {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

Result<ProfileMap> parseProfileFile(std::string_view text, ProfileFileKind kind,
                                    std::string_view displayName) {
  ProfileMap profiles;
  Profile* current = nullptr;  // null inside a section that is not a profile
  bool inSection = false;
  // The key of the last "key = value" line of the section (empty after a header), its line, its
  // first line's value and the indentation of the last header or key line: a deeper indented line
  // continues that key's value.
  std::string lastKey;
  int lastKeyLine = 0;
  bool lastValueEmpty = false;
  bool lastContinued = false;
  size_t indentLevel = 0;
  int lineNumber = 0;
  auto problem = [&](std::string_view what) {
    return fail(ErrorCode::InvalidInput,
                fmt::format("cannot parse {} line {}: {}", displayName, lineNumber, what));
  };

  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);

    // Blank lines and comment lines neither end a value nor start anything.
    const std::string_view content = trim(line);
    if (content.empty() || content[0] == '#' || content[0] == ';') continue;

    const size_t indent = line.size() - trimFront(line).size();
    if (inSection && !lastKey.empty() && indent > indentLevel) {
      // A nested block (a key with an empty value) is what the AWS tools write on purpose; only a
      // value that had text of its own is one the continuation changes.
      if (current != nullptr && !lastValueEmpty && !lastContinued) {
        current->continued.push_back(
            ContinuedValue{lastKey, std::string(displayName), lastKeyLine, lineNumber});
      }
      lastContinued = true;
      continue;
    }
    indentLevel = indent;

    if (content[0] == '[') {
      const size_t close = content.find(']');
      if (close == std::string_view::npos) return problem("a section header lacks its ']'");
      const std::string_view after = trim(content.substr(close + 1));
      if (!after.empty() && after[0] != '#' && after[0] != ';') {
        return problem("unexpected text after a section header");
      }
      const std::string_view header = trim(content.substr(1, close - 1));
      if (header.empty()) return problem("a section header without a name");
      const std::string name = profileName(header, kind);
      current = name.empty() ? nullptr : &profiles[name];
      inSection = true;
      lastKey.clear();
      continue;
    }

    const size_t delimiter = content.find_first_of("=:");
    if (delimiter == std::string_view::npos) {
      return problem("expected a [section] header or a key = value line");
    }
    std::string key = lowerCase(trim(content.substr(0, delimiter)));
    if (key.empty()) return problem("a key = value line without a key");
    if (!inSection) return problem("a key = value line before any [section] header");
    std::string value(trim(withoutComment(content.substr(delimiter + 1))));
    lastValueEmpty = value.empty();
    lastContinued = false;
    lastKeyLine = lineNumber;
    if (current != nullptr) {
      // A key given again replaces the earlier value, and with it any continuation of that one.
      std::erase_if(current->continued, [&](const ContinuedValue& c) { return c.key == key; });
      current->values[key] = std::move(value);
    }
    lastKey = std::move(key);
  }
  return profiles;
}

const Profile* ProfileFiles::find(std::string_view name) const {
  auto it = profiles.find(name);
  return it == profiles.end() ? nullptr : &it->second;
}

const Profile* ProfileFiles::findIn(ProfileFileKind kind, std::string_view name) const {
  const ProfileMap& map = kind == ProfileFileKind::kConfig ? configProfiles : credentialsProfiles;
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

Result<ProfileFiles> loadProfileFiles(const Environment& environment) {
  const std::string home = environment.valueOrEmpty("HOME");
  ProfileFiles files;
  files.configPath = environment.valueOrEmpty("AWS_CONFIG_FILE");
  if (files.configPath.empty()) files.configPath = "~/.aws/config";
  files.credentialsPath = environment.valueOrEmpty("AWS_SHARED_CREDENTIALS_FILE");
  if (files.credentialsPath.empty()) files.credentialsPath = "~/.aws/credentials";
  files.configPath = expandHome(files.configPath, home);
  files.credentialsPath = expandHome(files.credentialsPath, home);

  // Credentials last, so that its values overwrite the config file's.
  const std::pair<const std::string*, ProfileFileKind> sources[] = {
      {&files.configPath, ProfileFileKind::kConfig},
      {&files.credentialsPath, ProfileFileKind::kCredentials},
  };
  for (const auto& [path, kind] : sources) {
    // Without a home directory the default paths still start with "~": there is no such file.
    if (path->empty() || (*path)[0] == '~') continue;
    auto text = readFileIfPresent(*path);
    if (!text) return tl::unexpected(text.error());
    if (!*text) continue;
    auto parsed = parseProfileFile(**text, kind, *path);
    if (!parsed) return tl::unexpected(parsed.error());
    for (const auto& [name, profile] : *parsed) {
      Profile& merged = files.profiles[name];
      for (const auto& [key, value] : profile.values) {
        std::erase_if(merged.continued, [&](const ContinuedValue& c) { return c.key == key; });
        merged.values[key] = value;
      }
      merged.continued.insert(merged.continued.end(), profile.continued.begin(),
                              profile.continued.end());
    }
    (kind == ProfileFileKind::kConfig ? files.configProfiles : files.credentialsProfiles) =
        std::move(*parsed);
  }
  return files;
}

}  // namespace quorlet
