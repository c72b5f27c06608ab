#include "report/report_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "common/file.h"
#include "common/os_error.h"

namespace quorlet {

Status makeDirAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(ErrorCode::Io, osError("mkdir", dir, ENOTDIR));
  }
  // Create the parent first, then this level.
  size_t end = dir.size();
  while (end > 1 && dir[end - 1] == '/') --end;
  size_t slash = dir.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t parentEnd = slash;
    while (parentEnd > 1 && dir[parentEnd - 1] == '/') --parentEnd;
    if (auto parent = makeDirAll(dir.substr(0, parentEnd)); !parent) return parent;
  }
  if (retryOnEintr([&] { return ::mkdir(dir.c_str(), 0777); }) != 0) {
    int err = errno;
    // Someone else may have made it in the meantime; only a directory will do.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(ErrorCode::Io, osError("mkdir", dir, err));
  }
  return {};
}

std::string joinClean(std::string_view dir, std::string_view name) {
  std::string joined;
  if (dir.empty()) {
    joined = name;
  } else if (name.empty()) {
    joined = dir;
  } else {
    joined = std::string(dir) + "/" + std::string(name);
  }
  if (joined.empty()) return "";
  bool rooted = joined[0] == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t cut = rest.find('/');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;  // ".." at the root stays at the root
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out.append(parts[i]);
  }
  if (out.empty()) return std::string(1, '.');
  return out;
}

}  // namespace quorlet
