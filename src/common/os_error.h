#pragma once

#include <string>
#include <string_view>

namespace quorlet {

// The text of a failed system call as the messages embed it: the operation, the path (or both
// paths), a colon and the reason, e.g. "open config.toml: no such file or directory".
std::string osError(std::string_view op, std::string_view path, int err);
std::string osError(std::string_view op, std::string_view from, std::string_view to, int err);

// The reason alone, as those texts end: "no such file or directory".
std::string osReason(int err);

}  // namespace quorlet
