#pragma once

// Where the live progress line is drawn (standard error), and how it keeps out of the log's way.
//
// Live mode (a terminal): the line is redrawn in place, "\r" and clear-to-end-of-line ("\033[K")
// before its text, cut to the terminal's width so that it never wraps. When the log (standard
// output) goes to the same terminal, every log line is printed with the progress line cleared
// first and drawn again after (every drawing starts with the same "\r\033[K"), so the two never
// mix; standard output itself gets exactly the
// bytes it would get without progress. Plain mode (no terminal, progress = "always"): every
// text shown is one line of its own.
//
// Thread-safe: one mutex guards the mode, the text on screen and every write to the stream, log
// lines passing through aroundLogLine included.

#include <memory>
#include <string>
#include <string_view>

#include "common/thread_annotations.h"
#include "config/choices.h"
#include "log/console_overlay.h"

namespace quorlet {

enum class ProgressMode {
  Off,    // nothing is ever written
  Live,   // one line redrawn in place on a terminal
  Plain,  // whole lines, for a file or a pipe
};

// The mode the option asks for, given whether standard error is a terminal: "never" is Off,
// "auto" is Live on a terminal and Off otherwise, "always" is Live on a terminal and Plain
// otherwise.
ProgressMode progressMode(ProgressOption option, bool stderrIsTerminal);

// The stream the line goes to.
class ProgressStream {
 public:
  virtual ~ProgressStream() = default;
  virtual void write(std::string_view bytes) = 0;
  // The terminal's width in columns; 0 when not known.
  virtual int columns() const = 0;
};

// What the process's standard streams are.
struct TerminalFacts {
  bool stderrIsTerminal = false;
  bool stdoutSameTerminal = false;  // standard output is that very terminal
};

TerminalFacts probeStandardStreams();
std::unique_ptr<ProgressStream> standardErrorStream();

class ProgressConsole final : public logging::ConsoleOverlay {
 public:
  // Erases the line from the cursor's column back to its start.
  static constexpr std::string_view kClear = "\r\033[K";

  ProgressConsole(std::unique_ptr<ProgressStream> stream, TerminalFacts facts);

  const TerminalFacts& facts() const { return facts_; }

  // Off until started; shows nothing in Off mode.
  void start(ProgressMode mode);
  // Live: draws the text in place of the one shown (unless it is the same). Plain: writes it as a
  // line. An empty text is not shown.
  void show(const std::string& text);
  // Shows the last text and ends the line with a newline (Live: also when the text is the one
  // shown), then goes Off: nothing more is drawn and log lines pass untouched.
  void finish(const std::string& text);

  void aroundLogLine(const std::function<void()>& writeLine) override;

 private:
  // The text as it fits the terminal's width, less one column (a full line would wrap).
  std::string fitted(const std::string& text) const QUORLET_REQUIRES(mutex_);

  // Every write to the stream is made under mutex_.
  const std::unique_ptr<ProgressStream> stream_ QUORLET_PT_GUARDED_BY(mutex_);
  const TerminalFacts facts_;

  Mutex mutex_;
  ProgressMode mode_ QUORLET_GUARDED_BY(mutex_) = ProgressMode::Off;
  // The text on screen in Live mode; empty when none.
  std::string shown_ QUORLET_GUARDED_BY(mutex_);
};

}  // namespace quorlet
