// The live progress line: its text, how it is drawn round the log, and when.

#include "check/progress.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/progress_console.h"
#include "console/progress_reporter.h"
#include "console/progress_text.h"
#include "flow/thread_start.h"
#include "support/fake_clock.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;

// The sign does not count as a digit: -1234 has four digits and gets one comma. The last value is
// the largest an int64_t can hold, so the grouping must not overflow on its way.
TEST(GroupThousands, CommasEveryThreeDigits) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {12345, "12,345"},
               {999999, "999,999"},
               {1234567, "1,234,567"},
               {-1234, "-1,234"},
               {9223372036854775807, "9,223,372,036,854,775,807"}};
  for (const auto& c : cases) EXPECT_EQ(groupThousands(c.value), c.text) << c.value;
}

ProgressStage table(std::string name) {
  return {PassKind::Table, std::move(name), ""};
}

ProgressStage indexStage(std::string table, std::string index) {
  return {PassKind::Index, std::move(table), std::move(index)};
}

TEST(ProgressText, StagesByName) {
  EXPECT_EQ(stageName(table("orders")), "table orders");
  EXPECT_EQ(stageName(indexStage("orders", "by_day")), "table orders index by_day");
  EXPECT_EQ(stageName({PassKind::Reverse, "orders_copy", ""}), "reverse check of orders_copy");
}

TEST(ProgressText, FixedFormat) {
  // The snapshot's members in order: stage, scanned, compared, findings, expected items, stage
  // ended, time since the stage began.
  struct Snapshot {
    std::optional<ProgressStage> stage;
    // An expectedItems of 0 means that no count is known, which drops both the percent and the
    // time left from the text.
    int64_t scanned, compared, findings, expectedItems;
    bool stageEnded;
    Clock::Duration elapsed;
  };
  // 1,500,000 items in 100 s are 15,000 a second, so the 2,250,000 left of 3,750,000 take 150 s,
  // shown as 00:02:30. The percent rounds down and the time left up: 3 of 4 items in 1 s leave a
  // third of a second, shown as 00:00:01. With no rate, or with more scanned than expected, there
  // is no time left to show. Hours may outgrow two digits: 999,999,000 items at 1,000 a second are
  // 999,999 s, which is 277:46:39.
  const struct {
    const char* name;
    Snapshot snapshot;
    const char* text;
  } cases[] = {
      {"no stage yet", {std::nullopt, 5, 5, 0, 100, false, 1s}, ""},
      {"no item count: no percent, no ETA",
       {table("orders"), 1500000, 1499000, 12, 0, false, 100s},
       "table orders: scanned 1,500,000 compared 1,499,000 findings 12 | 15,000 items/s"},
      {"percent and time left",
       {table("orders"), 1500000, 1500000, 0, 3750000, false, 100s},
       "table orders: scanned 1,500,000 compared 1,500,000 findings 0 | 15,000 items/s | 40% ETA "
       "00:02:30"},
      {"percent rounds down, ETA up to the next second",
       {table("t"), 3, 2, 1, 4, false, 1s},
       "table t: scanned 3 compared 2 findings 1 | 3 items/s | 75% ETA 00:00:01"},
      {"almost there is still 99%",
       {table("t"), 999, 999, 0, 1000, false, 999s},
       "table t: scanned 999 compared 999 findings 0 | 1 items/s | 99% ETA 00:00:01"},
      {"a stale count is capped at 99% with no ETA while the stage runs",
       {table("t"), 1200, 1100, 0, 1000, false, 2s},
       "table t: scanned 1,200 compared 1,100 findings 0 | 600 items/s | 99%"},
      {"an ended stage is 100%, whatever the count said",
       {table("t"), 800, 800, 3, 1000, true, 8s},
       "table t: scanned 800 compared 800 findings 3 | 100 items/s | 100%"},
      {"nothing scanned yet: 0% and no ETA",
       {table("t"), 0, 0, 0, 1000, false, 5s},
       "table t: scanned 0 compared 0 findings 0 | 0 items/s | 0%"},
      {"no time passed: no rate, no ETA",
       {table("t"), 10, 0, 0, 1000, false, 0s},
       "table t: scanned 10 compared 0 findings 0 | 0 items/s | 1%"},
      {"hours past two digits",
       {table("big"), 1000, 1000, 0, 1000000000, false, 1s},
       "table big: scanned 1,000 compared 1,000 findings 0 | 1,000 items/s | 0% ETA 277:46:39"},
      {"an index stage",
       {indexStage("orders", "by_day"), 42, 40, 7, 0, true, 2s},
       "table orders index by_day: scanned 42 compared 40 findings 7 | 21 items/s"},
  };
  for (const auto& c : cases) {
    const Snapshot& s = c.snapshot;
    // The members are passed by position, so their order here has to follow that of
    // ProgressSnapshot.
    const ProgressSnapshot snapshot{s.stage,         s.scanned,    s.compared, s.findings,
                                    s.expectedItems, s.stageEnded, s.elapsed};
    EXPECT_EQ(progressText(snapshot), c.text) << c.name;
  }
  // A stage that scans the peer beside the base.
  ProgressSnapshot both{table("orders"), 1500, 1400, 2, 3000, false, 1s};
  // The peer's count only adds the bracket. Rate, percent and time left still come from the base:
  // 1,500 of 3,000 is 50%, and the other 1,500 at 1,500 a second take 1 s. Counting the 1,480
  // instead would give 49%.
  both.peerScanned = 1480;
  EXPECT_EQ(progressText(both),
            "table orders: scanned 1,500 (peer 1,480) compared 1,400 findings 2 | 1,500 items/s | "
            "50% ETA 00:00:01");
}

TEST(Progress, StagesRestartTheirCountsButNotTheFindings) {
  // Time moves only when the test advances this clock, so elapsed can be compared exactly, without
  // a tolerance.
  test::FakeClock clock;
  Progress progress(clock);
  EXPECT_FALSE(progress.snapshot().stage.has_value());
  progress.beginStage(table("t"), 10);
  progress.addScanned(4);
  progress.addCompared();
  progress.addFinding();
  clock.advance(2s);
  ProgressSnapshot first = progress.snapshot();
  EXPECT_EQ(first.stage, table("t"));
  EXPECT_EQ(first.scanned, 4);
  EXPECT_EQ(first.compared, 1);
  EXPECT_EQ(first.findings, 1);
  EXPECT_EQ(first.expectedItems, 10);
  EXPECT_FALSE(first.stageEnded);
  EXPECT_EQ(first.elapsed, 2s);

  progress.endStage();
  clock.advance(5s);  // the time of an ended stage stands still
  EXPECT_TRUE(progress.snapshot().stageEnded);
  EXPECT_EQ(progress.snapshot().elapsed, 2s);

  // A count of -1 comes back as 0, the value for no known count. The clock has moved 7 s by now,
  // yet the new stage's own time starts at 0 s.
  progress.beginStage(indexStage("t", "i"), -1);
  ProgressSnapshot second = progress.snapshot();
  EXPECT_EQ(second.stage, indexStage("t", "i"));
  EXPECT_EQ(second.scanned, 0);
  EXPECT_EQ(second.compared, 0);
  // The finding made in the first stage is still there, while scanned and compared have started
  // again from 0.
  EXPECT_EQ(second.findings, 1);
  EXPECT_EQ(second.expectedItems, 0);
  EXPECT_FALSE(second.stageEnded);
  EXPECT_EQ(second.elapsed, 0s);
}

// The terminal matters in two of the three options. Auto without one gives nothing, Always falls
// back to plain lines because there is no line to redraw, and Never is off either way.
TEST(ProgressMode, FromOptionAndTerminal) {
  const struct {
    ProgressOption option;
    bool terminal;
    ProgressMode mode;
  } cases[] = {
      {ProgressOption::Auto, true, ProgressMode::Live},
      {ProgressOption::Auto, false, ProgressMode::Off},
      {ProgressOption::Always, true, ProgressMode::Live},
      {ProgressOption::Always, false, ProgressMode::Plain},
      {ProgressOption::Never, true, ProgressMode::Off},
      {ProgressOption::Never, false, ProgressMode::Off},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressMode(c.option, c.terminal), c.mode)
        << static_cast<int>(c.option) << " " << c.terminal;
  }
}

// Standard error and standard output as one transcript: what reaches the screen, in order.
struct Transcript {
  // One entry per write call, so the expected lists fix how the output is split into writes as
  // well as its text.
  std::vector<std::string> writes;  // standard output's marked "out:"
  // Zero stands for an unknown width, at which the console cuts nothing.
  int columns = 0;
};

// Records what the console sends to its stream. It holds only a reference, so the Transcript has
// to outlive the console that is given this stream.
class FakeStream final : public ProgressStream {
 public:
  explicit FakeStream(Transcript& transcript) : transcript_(transcript) {}
  // The bytes are copied into a string, since a view does not keep them alive after the call.
  void write(std::string_view bytes) override { transcript_.writes.emplace_back(bytes); }
  int columns() const override { return transcript_.columns; }

 private:
  Transcript& transcript_;
};

// One step of a console case: show, finish, or a log line (text starting with "log ").
struct Step {
  enum Kind { Show, Finish, Log } kind;
  std::string text;
};

// Runs the steps on a new console and returns the writes in order. The result is copied before the
// locals are destroyed, so anything written by the console's destructor would not be in it.
std::vector<std::string> play(ProgressMode mode, TerminalFacts facts, int columns,
                              const std::vector<Step>& steps) {
  // Declared before the console, so it is destroyed after it and the stream's reference stays
  // valid throughout.
  Transcript transcript;
  transcript.columns = columns;
  ProgressConsole console(std::make_unique<FakeStream>(transcript), facts);
  console.start(mode);
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Show:
        console.show(step.text);
        break;
      case Step::Finish:
        console.finish(step.text);
        break;
      case Step::Log:
        // The log line goes into the same transcript from inside the callback, so the order shows
        // that the clearing came before it and the redraw after it.
        console.aroundLogLine([&] { transcript.writes.push_back("out:" + step.text); });
        break;
    }
  }
  return transcript.writes;
}

TEST(ProgressConsole, DrawsAndStepsRoundTheLog) {
  // With shared facts a log line lands on the row where the progress line stands, so that line has
  // to make way. With the log elsewhere there is nothing to clear.
  const TerminalFacts shared{true, true};
  const TerminalFacts apart{true, false};
  const TerminalFacts noTerminal{false, false};
  // Carriage return, then the terminal's "erase to end of line". Without the erase, a shorter text
  // would leave the tail of a longer one on the screen.
  const std::string clear = "\r\033[K";
  // In live mode a finish ends the line with a newline, after which log lines pass untouched and a
  // later show draws nothing. For the cut, a width of 6 leaves 5 characters: t, two a-umlauts, t
  // and one more umlaut, 8 bytes in all, because each umlaut takes two bytes in UTF-8. Counting
  // bytes would cut too early and could split a character. The redraw after a log line uses the
  // cut text as well. Plain mode, unlike live, writes a repeated text again.
  const struct {
    const char* name;
    ProgressMode mode;
    TerminalFacts facts;
    int columns;
    std::vector<Step> steps;
    std::vector<std::string> screen;
  } cases[] = {
      {"live on the log's terminal: cleared before each log line, drawn again after",
       ProgressMode::Live,
       shared,
       80,
       {{Step::Show, "a 1"},
        {Step::Log, "L1\n"},
        {Step::Log, "L2\n"},
        {Step::Show, "a 2"},
        {Step::Finish, "a 3"},
        {Step::Log, "L3\n"}},
       {clear + "a 1", clear, "out:L1\n", clear + "a 1", clear, "out:L2\n", clear + "a 1",
        clear + "a 2", clear + "a 3\n", "out:L3\n"}},
      {"live, log elsewhere: log lines pass untouched",
       ProgressMode::Live,
       apart,
       80,
       {{Step::Show, "a 1"}, {Step::Log, "L1\n"}, {Step::Finish, "a 2"}},
       {clear + "a 1", "out:L1\n", clear + "a 2\n"}},
      {"live, nothing drawn yet: log lines pass untouched",
       ProgressMode::Live,
       shared,
       80,
       {{Step::Log, "L1\n"}, {Step::Show, ""}, {Step::Log, "L2\n"}},
       {"out:L1\n", "out:L2\n"}},
      {"live: the same text is not drawn twice",
       ProgressMode::Live,
       shared,
       80,
       {{Step::Show, "a"}, {Step::Show, "a"}, {Step::Show, "b"}},
       {clear + "a", clear + "b"}},
      {"live: the end repeats what is shown when there is no last text",
       ProgressMode::Live,
       shared,
       80,
       {{Step::Show, "a"}, {Step::Finish, ""}},
       {clear + "a", clear + "a\n"}},
      {"live: an end with nothing ever shown writes nothing",
       ProgressMode::Live,
       shared,
       80,
       {{Step::Finish, ""}, {Step::Show, "late"}, {Step::Log, "L\n"}},
       {"out:L\n"}},
      {"live: cut to the width less one column, at a character's start",
       ProgressMode::Live,
       shared,
       6,
       {{Step::Show, "t\xC3\xA4\xC3\xA4t\xC3\xA4\xC3\xA4 scanned"},
        {Step::Log, "L\n"},
        {Step::Finish, "abc"}},
       {clear + "t\xC3\xA4\xC3\xA4t\xC3\xA4", clear, "out:L\n",
        clear + "t\xC3\xA4\xC3\xA4t\xC3\xA4", clear + "abc\n"}},
      {"live: unknown width leaves the text whole",
       ProgressMode::Live,
       shared,
       0,
       {{Step::Show, "a long line of progress"}},
       {clear + "a long line of progress"}},
      {"plain: whole lines, the log untouched, the same text again",
       ProgressMode::Plain,
       noTerminal,
       0,
       {{Step::Show, "a"},
        {Step::Log, "L\n"},
        {Step::Show, "a"},
        {Step::Finish, "b"},
        {Step::Show, "c"}},
       {"a\n", "out:L\n", "a\n", "b\n"}},
      {"plain: an empty end writes nothing",
       ProgressMode::Plain,
       noTerminal,
       0,
       {{Step::Finish, ""}},
       {}},
      {"off: nothing but the log",
       ProgressMode::Off,
       shared,
       80,
       {{Step::Show, "a"}, {Step::Log, "L\n"}, {Step::Finish, "b"}},
       {"out:L\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(play(c.mode, c.facts, c.columns, c.steps), c.screen) << c.name;
  }
}

// The order of the members matters: progress_ is built on clock_, and the stream inside console_
// refers to transcript_, so both have to be constructed first and destroyed last.
class ProgressReporterTest : public ::testing::Test {
 protected:
  // No terminal is claimed here, yet the live tests below still draw: the mode given to start
  // decides that.
  ProgressReporterTest() : console_(std::make_unique<FakeStream>(transcript_), {false, false}) {}

  Transcript transcript_;
  test::FakeClock clock_;
  Progress progress_{clock_};
  ProgressConsole console_;
};

// Without a terminal, one line every 30 seconds from the reporter's start, then the final state.
TEST_F(ProgressReporterTest, PlainLinesEveryThirtySecondsAndTheFinalState) {
  // The 30 seconds count from here, at 0 s on the fake clock, so the looks at 0 s and 29 s write
  // nothing.
  ProgressReporter reporter(progress_, console_, ProgressMode::Plain, clock_);
  console_.start(ProgressMode::Plain);  // as start() does, without the thread
  reporter.tick();
  clock_.advance(29s);
  reporter.tick();
  EXPECT_TRUE(transcript_.writes.empty());
  clock_.advance(1s);
  reporter.tick();  // 30 s, but no stage has begun: nothing to say
  EXPECT_TRUE(transcript_.writes.empty());

  // The stage begins at 30 s on the clock, so its own time runs 30 s behind the reporter's. The
  // look at 60 s sees 30 items in 30 s, which is 1 item a second.
  progress_.beginStage(table("t"), 0);
  progress_.addScanned(30);
  clock_.advance(15s);
  reporter.tick();  // 15 s after the last look
  EXPECT_TRUE(transcript_.writes.empty());
  clock_.advance(15s);
  reporter.tick();
  clock_.advance(10s);
  // At 70 s only 10 s have passed since the last line, so this look writes nothing. The next one,
  // at 90 s, does.
  reporter.tick();
  progress_.addScanned(10);
  clock_.advance(20s);
  reporter.tick();
  // This freezes the stage's time at 60 s. 40 items in 60 s are 0.67 a second, rounded down to 0,
  // so the final line equals the one before it and is written all the same.
  progress_.endStage();
  clock_.advance(1s);
  reporter.stop();
  reporter.stop();  // only once
  EXPECT_EQ(transcript_.writes, (std::vector<std::string>{
                                    "table t: scanned 30 compared 0 findings 0 | 1 items/s\n",
                                    "table t: scanned 40 compared 0 findings 0 | 0 items/s\n",
                                    "table t: scanned 40 compared 0 findings 0 | 0 items/s\n",
                                }));
}

// On a terminal, every look draws the line if it changed.
TEST_F(ProgressReporterTest, LiveRedrawsWhatChanged) {
  ProgressReporter reporter(progress_, console_, ProgressMode::Live, clock_);
  console_.start(ProgressMode::Live);
  // No stage has begun, so the text is empty and nothing is drawn.
  reporter.tick();
  progress_.beginStage(table("t"), 4);
  clock_.advance(1s);
  reporter.tick();
  // Neither the counts nor the clock have changed since the last look, so the text is the same and
  // is not drawn again.
  reporter.tick();
  progress_.addScanned(2);
  progress_.addCompared();
  progress_.addFinding();
  // Drawn although the clock stands still, as live mode does not wait for an interval. 2 of 4
  // items in 1 s give 50%, and the other 2 at 2 a second take 1 s.
  reporter.tick();
  progress_.addScanned(2);
  progress_.endStage();
  // The last text is not left to a further tick: stop takes the final state itself, 4 of 4 items
  // in an ended stage, and ends the line with a newline.
  reporter.stop();
  const std::string clear = "\r\033[K";
  EXPECT_EQ(transcript_.writes,
            (std::vector<std::string>{
                clear + "table t: scanned 0 compared 0 findings 0 | 0 items/s | 0%",
                clear + "table t: scanned 2 compared 1 findings 1 | 2 items/s | 50% ETA 00:00:01",
                clear + "table t: scanned 4 compared 1 findings 1 | 4 items/s | 100%\n",
            }));
}

// The thread's own looks (however many there are) only ever draw in place, and stopping it ends
// the line with the final state; stopping twice (destructor) does no more.
TEST_F(ProgressReporterTest, TheThreadEndsTheLine) {
  progress_.beginStage(table("t"), 0);
  progress_.addScanned(7);
  {
    ProgressReporter reporter(progress_, console_, ProgressMode::Live, clock_);
    reporter.start();
    // The reporter's thread may look before, between or after these two calls, so the number of
    // draws and their counts vary from run to run. Only the prefix of each write and the last line
    // are therefore checked.
    progress_.addScanned(1);
    progress_.endStage();
    reporter.stop();
  }
  // An assertion that stops the test, because back() on an empty vector is undefined.
  ASSERT_FALSE(transcript_.writes.empty());
  for (const auto& write : transcript_.writes) EXPECT_TRUE(write.starts_with("\r\033[K")) << write;
  // 7 items from before the start and 1 from after it make 8. The fake clock never moves, so the
  // rate is 0.
  EXPECT_EQ(transcript_.writes.back(),
            "\r\033[Ktable t: scanned 8 compared 0 findings 0 | 0 items/s\n");
}

// A progress thread the system will not start is the run's error; the line is still ended.
TEST_F(ProgressReporterTest, AThreadThatCannotStartIsAnError) {
  progress_.beginStage(table("t"), 0);
  ProgressReporter reporter(progress_, console_, ProgressMode::Live, clock_);
  {
    // Only the thread with the role "progress" is refused, and the fault object lives no longer
    // than this block.
    ThreadStartFault fault([](std::string_view role) { return role == "progress"; });
    Status started = reporter.start();
    // Has to stop the test if the start succeeded, since the next line reads the error.
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              "start progress thread failed[resource temporarily unavailable]");
  }
  // The test never starts the console itself, yet this line comes out in live form. So
  // reporter.start() has to put the console into its mode before it tries the thread, or the final
  // state would be lost when the thread fails.
  reporter.stop();
  EXPECT_EQ(
      transcript_.writes,
      (std::vector<std::string>{"\r\033[Ktable t: scanned 0 compared 0 findings 0 | 0 items/s\n"}));
}

}  // namespace
