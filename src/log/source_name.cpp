#include "log/source_name.h"

namespace quorlet::logging {
namespace {

// Index of the bracket that opens the group closed at `close`, or npos.
size_t matchingOpen(std::string_view text, size_t close, char open, char shut) {
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (text[i] == shut) ++depth;
    if (text[i] == open && --depth == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view shortFunctionName(std::string_view sig) {
  // Template bindings come after the signature: "f(T) [with T = int]".
  if (size_t with = sig.find(" [with "); with != std::string_view::npos) sig = sig.substr(0, with);
  // A lambda's text is its enclosing function followed by "::<lambda(...)>".
  if (size_t lambda = sig.find("::<lambda"); lambda != std::string_view::npos) {
    sig = sig.substr(0, lambda);
  }
  // Drop qualifiers after the parameter list ("const", "noexcept", ...).
  size_t close = sig.rfind(')');
  if (close != std::string_view::npos) {
    size_t open = matchingOpen(sig, close, '(', ')');
    if (open != std::string_view::npos) sig = sig.substr(0, open);
  }
  // Template arguments of the function itself.
  if (!sig.empty() && sig.back() == '>') {
    size_t open = matchingOpen(sig, sig.size() - 1, '<', '>');
    if (open != std::string_view::npos && open > 0) sig = sig.substr(0, open);
  }
  if (size_t colon = sig.rfind("::"); colon != std::string_view::npos) sig = sig.substr(colon + 2);
  if (size_t space = sig.rfind(' '); space != std::string_view::npos) sig = sig.substr(space + 1);
  while (!sig.empty() && (sig.front() == '*' || sig.front() == '&')) sig.remove_prefix(1);
  return sig.empty() ? std::string_view("?") : sig;
}

}  // namespace quorlet::logging
