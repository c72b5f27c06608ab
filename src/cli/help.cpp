#include "cli/help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "cli/option_table.h"

namespace quorlet {
namespace {

// Descriptions start after this many columns: indent, "-c, --", the longest long name and
// the equals sign of value options, and two spaces.
size_t descriptionColumn() {
  size_t longest = 0;
  for (const auto& o : commandLineFlags()) longest = std::max(longest, o.longName.size());
  return 2 + 2 + 4 + longest + 2;
}

// Breaks `text` at spaces into lines of at most `limit` characters; a word longer than that
// gets a line of its own.
std::vector<std::string> wrap(std::string_view text, size_t limit) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > limit) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::string helpText(std::string_view programName, int width) {
  if (size_t slash = programName.rfind('/'); slash != std::string_view::npos) {
    programName = programName.substr(slash + 1);
  }
  const size_t column = descriptionColumn();
  const size_t limit = width > static_cast<int>(column) ? static_cast<size_t>(width) - column : 1;

  std::string out = "Usage:\n  ";
  out += programName;
  out += " [OPTIONS]\n";
  std::string_view group;
  for (const auto& o : commandLineFlags()) {
    if (o.group != group) {
      group = o.group;
      out += '\n';
      out += group;
      out += ":\n";
    }
    std::string head = "  " + o.displayName() + (o.takesValue() ? "=" : "");
    head.resize(column, ' ');
    std::string description(o.description);
    if (!o.defaultValue.empty()) {
      description += " (default: ";
      description += o.defaultValue;
      description += ")";
    }
    bool first = true;
    for (const auto& line : wrap(description, limit)) {
      out += first ? head : std::string(column, ' ');
      out += line;
      out += '\n';
      first = false;
    }
  }
  out += '\n';
  return out;
}

int terminalWidth() {
  struct winsize size {};
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace quorlet
