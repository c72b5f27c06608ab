/*
 * Checks, event by event, the exact log lines and levels that ConsoleLines produces. The helper
 * linesOf captures the log, tells one event to a new ConsoleLines and hands back what was logged
 * as Line values, which the tests compare with what they expect. A table drives the first test, so
 * another wording is one more entry. The second test uses the same helper to see what is left when
 * the log is held at Info.
 */
#include "console/console_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;
using events::Stage;
using logging::Level;
using test::captureLog;

struct Line {
  Level level;
  std::string message;
  // EXPECT_EQ on whole vectors of lines needs this operator. Level and message must both match, so
  // the right text at the wrong level fails.
  bool operator==(const Line&) const = default;
};

// Lets GoogleTest print a Line readably in failures and in the trace of the table test. It has to
// stand in Line's own namespace to be found there.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << static_cast<int>(line.level) << " " << line.message;
}

// What the console logs for one event, with the log at `shown`.
std::vector<Line> linesOf(const CheckEvent& event, Level shown = Level::Debug) {
  // The capture has to exist before the event is told, or its lines would be missed.
  auto capture = captureLog(shown);
  ConsoleLines("L").tell(event);
  std::vector<Line> lines;
  for (const auto& record : capture->records()) lines.push_back({record.level, record.message});
  return lines;
}

TEST(ConsoleLines, EachFamilyWordsItsEvents) {
  struct Case {
    CheckEvent event;
    std::vector<Line> lines;
  };
  // An empty list means that the event logs nothing. The share is the paired items over all items,
  // 3 / 8 = 37.5%, and 0 of 0 is worded as 0.0%. The reverse pass swaps the sides: its scan is
  // fetcherPeerSegment and its lookup executorBaseWorker. A newline inside an error text comes out
  // as a space, which keeps the message on one line.
  const Case cases[] = {
      // The tables before the data check.
      {events::SettingNotSupported{"ttl", "DescribeTimeToLive", {"target"}},
       {{Level::Warning,
         "Table settings: ttl not compared: DescribeTimeToLive is not supported by the target "
         "endpoint"}}},
      {events::SettingsCompared{2}, {{Level::Info, "Table settings: 2 differences"}}},
      // The passes.
      {events::IndexLookedUp{"byDay", "its peer has no such index"},
       {{Level::Info, "L index[byDay] is checked with lookups: its peer has no such index"}}},
      {events::ScansNotLinedUp{PassKind::Index, "byDay", 3, 8, ReadUnits{1.5, 2}},
       {{Level::Warning,
         "L the two tables' scans of the index[byDay] did not line up: 3 of 8 items (37.5%) were "
         "paired by lookups instead (the lookups read source=1.5, target=2.0 units)"}}},
      {events::ScansNotLinedUp{PassKind::Table, "", 0, 0, std::nullopt},
       {{Level::Warning,
         "L the two tables' scans of the table did not line up: 0 of 0 items (0.0%) were paired "
         "by lookups instead"}}},
      {events::TablePassBegins{4, 8, true},
       {{Level::Info, "L runBaseMode with scanParallel=4, checkParallel=8"},
        {Level::Info,
         "L peer_read[scan]: both tables are scanned, segment by segment, and their items joined "
         "by key"}}},
      // The pipelines' stages, workers and queues, which each pass names its own way.
      {events::WorkerBegins{PassKind::Table, Stage::Scan, 2, 4},
       {{Level::Debug, "L start fetcherBaseSegment segment=2/4"}}},
      {events::WorkerEnds{PassKind::Table, Stage::Lookup, 1, 4},
       {{Level::Debug, "L close executorPeerWorker[1]"}}},
      {events::WorkerBegins{PassKind::Reverse, Stage::Scan, 0, 2},
       {{Level::Debug, "L start fetcherPeerSegment segment=0/2"}}},
      {events::WorkerEnds{PassKind::Reverse, Stage::Lookup, 3, 2},
       {{Level::Debug, "L close executorBaseWorker[3]"}}},
      {events::WorkerBegins{PassKind::Index, Stage::Decode, 0, 1},
       {{Level::Debug, "L start parserWorker[0]"}}},
      {events::WorkerBegins{PassKind::Index, Stage::Scan, 0, 1}, {}},
      {events::StageBegins{PassKind::Index, Stage::Scan, "byDay"},
       {{Level::Info, "L start fetcherIndex for index[byDay]"}}},
      {events::StageEnds{PassKind::Index, Stage::Lookup, "byDay"},
       {{Level::Info, "L close executorIndexPeer for index[byDay]"}}},
      {events::StageBegins{PassKind::Table, Stage::Scan, ""}, {}},
      {events::QueueClosed{PassKind::Table, Stage::Scan},
       {{Level::Info, "L all fetcher segments done, fetcherChan closed"}}},
      {events::QueueClosed{PassKind::Table, Stage::Decode},
       {{Level::Info, "L all parser workers done, parserChan closed"}}},
      {events::QueueClosed{PassKind::Reverse, Stage::Scan}, {}},
      // Single items and the checkpoint.
      {events::KeyAttributeMissing{"sk", true},
       {{Level::Error, "L base item missing sort key field[sk]"}}},
      {events::PeerItemUndecodable{"bad\nnumber"},
       {{Level::Error, "L unmarshal peer dynamodb result failed[bad number]"}}},
      {events::CheckpointNotSaved{"disk full"},
       {{Level::Error, "save checkpoint failed[disk full]"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    EXPECT_EQ(linesOf(c.event), c.lines);
  }
}

TEST(ConsoleLines, DetailedLinesCostNothingBelowDebug) {
  // A worker's start is a Debug line, so at Info it leaves no record, while the closing of the
  // queue is logged at Info and still gives its one line.
  EXPECT_TRUE(
      linesOf(events::WorkerBegins{PassKind::Table, Stage::Scan, 0, 1}, Level::Info).empty());
  EXPECT_EQ(linesOf(events::QueueClosed{PassKind::Table, Stage::Scan}, Level::Info).size(), 1u);
}

}  // namespace
