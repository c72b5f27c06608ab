/*
 * Draws the progress line on standard error and keeps it apart from log lines. The mode comes from
 * the option and a probe of the standard streams; start sets it, show draws, and finish leaves the
 * last text on a line of its own and turns drawing off. Log lines pass through aroundLogLine,
 * which shares the mutex and the text on screen with the other calls.
 */
#include "console/progress_console.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file.h"

namespace quorlet {
namespace {

class StandardError final : public ProgressStream {
 public:
  // A failed write to standard error loses only the progress line.
  void write(std::string_view bytes) override { writeAll(STDERR_FILENO, bytes); }

  int columns() const override {
    winsize size{};
    // Fails when standard error is no terminal; the 0 returned makes fitted leave the text uncut.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }
};

// Compares what two descriptors refer to, not their numbers, so one terminal opened twice still
// matches. If either cannot be examined the answer is false, and log lines are then written
// without clearing.
bool sameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino &&
         first.st_rdev == second.st_rdev;
}

}  // namespace

ProgressMode progressMode(ProgressOption option, bool stderrIsTerminal) {
  switch (option) {
    case ProgressOption::Auto:
      return stderrIsTerminal ? ProgressMode::Live : ProgressMode::Off;
    case ProgressOption::Always:
      return stderrIsTerminal ? ProgressMode::Live : ProgressMode::Plain;
    case ProgressOption::Never:
      break;
  }
  return ProgressMode::Off;
}

TerminalFacts probeStandardStreams() {
  TerminalFacts facts;
  facts.stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
  facts.stdoutSameTerminal = facts.stderrIsTerminal && ::isatty(STDOUT_FILENO) == 1 &&
                             sameFile(STDOUT_FILENO, STDERR_FILENO);
  return facts;
}

std::unique_ptr<ProgressStream> standardErrorStream() {
  return std::make_unique<StandardError>();
}

ProgressConsole::ProgressConsole(std::unique_ptr<ProgressStream> stream, TerminalFacts facts)
    : stream_(std::move(stream)), facts_(facts) {}

void ProgressConsole::start(ProgressMode mode) {
  MutexLock lock(mutex_);
  mode_ = mode;
}

void ProgressConsole::show(const std::string& text) {
  MutexLock lock(mutex_);
  if (text.empty()) return;
  if (mode_ == ProgressMode::Plain) {
    stream_->write(text + "\n");
  } else if (mode_ == ProgressMode::Live && text != shown_) {
    stream_->write(std::string(kClear) + fitted(text));
    shown_ = text;
  }
}

void ProgressConsole::finish(const std::string& text) {
  MutexLock lock(mutex_);
  if (mode_ == ProgressMode::Plain && !text.empty()) {
    stream_->write(text + "\n");
  } else if (mode_ == ProgressMode::Live && !(text.empty() && shown_.empty())) {
    // With an empty text the line on screen is drawn again and ended; when nothing was shown
    // either, nothing is written, so no blank line appears.
    stream_->write(std::string(kClear) + fitted(text.empty() ? shown_ : text) + "\n");
  }
  shown_.clear();
  mode_ = ProgressMode::Off;
}

void ProgressConsole::aroundLogLine(const std::function<void()>& writeLine) {
  MutexLock lock(mutex_);
  // Decided once, before the log line, so that clearing and redrawing go together. The mutex is
  // held across writeLine, which keeps show and finish from drawing in between.
  const bool inTheWay = mode_ == ProgressMode::Live && !shown_.empty() && facts_.stdoutSameTerminal;
  if (inTheWay) stream_->write(kClear);
  writeLine();
  if (inTheWay) stream_->write(std::string(kClear) + fitted(shown_));
}

std::string ProgressConsole::fitted(const std::string& text) const {
  const int columns = stream_->columns();
  // Covers an unknown width (0) and a width of 1, which would leave no room once a column is held
  // back.
  if (columns <= 1) return text;
  // Counted in code points (table names may be UTF-8), cut only at the start of one.
  const auto room = static_cast<std::size_t>(columns - 1);
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a code point.
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // Cuts at the first code point past the room: 5 columns leave room for 4, so "abcdef" is cut
    // at "e" to "abcd", while "abcd" is returned whole.
    if (starts && points++ == room) return text.substr(0, i);
  }
  return text;
}

}  // namespace quorlet
