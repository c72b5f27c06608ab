// The bookkeeping behind checkpoints: pages committed in scan order with their findings, marks and
// counts that a resumed pass goes on from, and scanners held back while too many pages are open.

#include "check/page_ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console/console_lines.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;

AttributeMap key(const std::string& id) {
  AttributeValue value;
  value.emplaceS() = id;
  return {{"id", value}};
}

// Keeps every checkpoint saved.
class SavedCheckpoints final : public CheckpointStore {
 public:
  Status save(const Checkpoint& checkpoint) override {
    saved.push_back(checkpoint);
    return {};
  }
  std::vector<Checkpoint> saved;
};

class PageLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = test::captureLog(logging::Level::Info);
    auto opened = ReportWriter::open((dir_.path() / "out").string(), "report.json", {});
    ASSERT_TRUE(opened);
    report_ = std::move(*opened);
  }

  std::string reportText() const { return test::readFile(dir_.path() / "out" / "report.json"); }

  static DiffRecord finding(const std::string& ts) {
    DiffRecord record;
    record.ts = ts;
    record.type = RecordType::ItemDiff;
    return record;
  }

  test::TempDir dir_;
  std::shared_ptr<test::CaptureWriter> capture_;
  std::unique_ptr<ReportWriter> report_;
  SavedCheckpoints store_;
  ConsoleLines events_{"L"};
};

// Pages of a segment are committed in scan order, however their items settle: a page that is
// through waits for the pages before it, and its findings reach the report only then.
TEST_F(PageLedgerTest, PagesCommitInScanOrderWithTheirFindings) {
  PageLedger ledger({}, false, *report_, store_, events_);
  auto remaining = ledger.beginPass(0, {0, 1});
  ASSERT_EQ(remaining.size(), 2u);
  PageTicket& first = ledger.openPage(0, key("a"));
  PageTicket& second = ledger.openPage(0, std::nullopt);
  first.addItem();
  first.addItem();
  first.seal();
  second.addItem();
  second.seal();

  second.settle(Outcome::Diff, finding("second"));
  ledger.save();
  first.settle(Outcome::Missing, finding("first"));
  ledger.save();
  first.settle(Outcome::Equal, std::nullopt);
  ledger.save();

  ASSERT_EQ(store_.saved.size(), 3u);
  // Nothing committed while the first page had items out.
  for (int i : {0, 1}) {
    EXPECT_EQ(store_.saved[i].counts, TableSummary{});
    EXPECT_EQ(store_.saved[i].segments,
              (std::vector<SegmentMark>{{0, false, std::nullopt}, {1, false, std::nullopt}}));
    EXPECT_EQ(store_.saved[i].reportRecords, 0);
  }
  // Then both pages at once, in order: the segment is done.
  EXPECT_EQ(store_.saved[2].counts, (TableSummary{3, 1, 1, 0}));
  EXPECT_EQ(store_.saved[2].segments,
            (std::vector<SegmentMark>{{0, true, std::nullopt}, {1, false, std::nullopt}}));
  EXPECT_EQ(store_.saved[2].reportRecords, 2);
  EXPECT_EQ(store_.saved[2].findings, 2);
  EXPECT_NE(reportText().find(R"({"ts":"first","type":"item_diff"},)"
                              "\n"
                              R"({"ts":"second","type":"item_diff"})"),
            std::string::npos);
  EXPECT_EQ(ledger.committedCounts(), (TableSummary{3, 1, 1, 0}));
}

// A page whose items a stop left unsettled stays open: the mark stays before it, and the pages
// after it are not committed either.
TEST_F(PageLedgerTest, UnsettledPageHoldsItsSegmentBack) {
  PageLedger ledger({}, false, *report_, store_, events_);
  ledger.beginPass(0, {3});
  PageTicket& done = ledger.openPage(3, key("a"));
  done.seal();  // no sampled item
  PageTicket& open = ledger.openPage(3, key("b"));
  open.addItem();
  open.seal();
  PageTicket& after = ledger.openPage(3, key("c"));
  after.addItem();
  after.seal();
  after.settle(Outcome::Diff, finding("after"));
  ledger.freeze();
  ledger.save();  // frozen: nothing more is saved
  ASSERT_EQ(store_.saved.size(), 1u);
  EXPECT_EQ(store_.saved[0].segments, (std::vector<SegmentMark>{{3, false, key("a")}}));
  EXPECT_EQ(store_.saved[0].reportRecords, 0);
}

// A resumed ledger goes on with the pass it was in: done segments are left out, the others start
// from their marks, and the counts go on from the checkpoint's. Finished passes move it on.
TEST_F(PageLedgerTest, ResumedPassGoesOnFromItsMarksAndCounts) {
  Checkpoint start;
  start.pass = 1;
  start.indexes = {"byDay"};
  start.segments = {{0, true, std::nullopt}, {1, false, key("m")}};
  start.counts = {5, 1, 0, 0};
  start.tableCounts = TableSummary{50, 2, 0, 0};
  PageLedger ledger(start, true, *report_, store_, events_);
  EXPECT_EQ(ledger.startPass(), 1);
  EXPECT_EQ(ledger.finishedTableCounts(), (TableSummary{50, 2, 0, 0}));
  EXPECT_FALSE(ledger.agreeIndexes({"byRegion"}));
  EXPECT_EQ(ledger.agreeIndexes({"byRegion"}).error().message,
            "checkpoint was taken with the indexes [byDay], the table has [byRegion]");
  EXPECT_TRUE(ledger.agreeIndexes({"byDay"}));

  auto remaining = ledger.beginPass(1, {0, 1});
  EXPECT_EQ(remaining, (std::vector<SegmentMark>{{1, false, key("m")}}));
  PageTicket& page = ledger.openPage(1, std::nullopt);
  page.addItem();
  page.seal();
  page.settle(Outcome::Equal, std::nullopt);
  EXPECT_EQ(ledger.committedCounts(), (TableSummary{6, 1, 0, 0}));

  DiffRecord summary;
  summary.ts = "S";
  summary.type = RecordType::IndexSummary;
  ledger.finishPass(summary);
  ASSERT_FALSE(store_.saved.empty());
  const Checkpoint& last = store_.saved.back();
  EXPECT_EQ(last.pass, 2);
  EXPECT_TRUE(last.segments.empty());
  EXPECT_EQ(last.counts, TableSummary{});
  EXPECT_EQ(last.tableCounts, (TableSummary{50, 2, 0, 0}));
  EXPECT_EQ(last.reportRecords, 1);
  EXPECT_EQ(last.findings, 0);
  // A pass other than the checkpoint's starts afresh.
  EXPECT_EQ(ledger.beginPass(2, {0, 1}),
            (std::vector<SegmentMark>{{0, false, std::nullopt}, {1, false, std::nullopt}}));
}

// A fresh ledger saves nothing before its first pass: what the report takes before the data check
// is not yet part of any checkpoint.
TEST_F(PageLedgerTest, NothingIsSavedBeforeTheFirstPass) {
  PageLedger ledger({}, false, *report_, store_, events_);
  ledger.save();
  EXPECT_TRUE(store_.saved.empty());
  ledger.beginPass(0, {0});
  ledger.save();
  EXPECT_EQ(store_.saved.size(), 1u);
}

// A scanner that is kMaxOpenPages ahead of its segment's oldest open page waits for that page to
// be committed (or for the pipeline to stop); other segments are not held back.
TEST_F(PageLedgerTest, ScannerWaitsWhileItsSegmentHasTooManyOpenPages) {
  PageLedger ledger({}, false, *report_, store_, events_);
  ledger.beginPass(0, {0, 1});
  std::vector<PageTicket*> pages;
  for (std::size_t i = 0; i < PageLedger::kMaxOpenPages; ++i) {
    PageTicket& page = ledger.openPage(0, key("k" + std::to_string(i)));
    page.addItem();
    page.seal();
    pages.push_back(&page);
  }
  ledger.waitForRoom(1, [] { return false; });  // another segment: no wait
  ledger.waitForRoom(0, [] { return true; });   // a stop: no wait either

  std::thread scanner([&] { ledger.waitForRoom(0, [] { return false; }); });
  pages.front()->settle(Outcome::Equal, std::nullopt);
  scanner.join();  // returns once the oldest page is committed
  EXPECT_EQ(ledger.committedCounts().compared, 1);
}

// With the peer scanned, the two scans of a segment commit in step: a page of one that is through
// waits for the other's page of the same rank, so that a checkpoint's marks stand where both
// scans' items still pair. Once one scan is through, the other's pages go on alone.
TEST_F(PageLedgerTest, TheTwoScansOfASegmentCommitInStep) {
  PageLedger ledger({}, false, *report_, store_, events_);
  ledger.beginPass(0, {0}, true);
  const auto open = [&](bool peer, std::optional<AttributeMap> next) -> PageTicket& {
    PageTicket& page = ledger.openPage(0, std::move(next), peer);
    page.addItem();
    page.seal();
    return page;
  };
  PageTicket& base0 = open(false, key("b0"));
  PageTicket& base1 = open(false, key("b1"));
  base0.settle(Outcome::Equal, std::nullopt);
  base1.settle(Outcome::Equal, std::nullopt);
  EXPECT_EQ(ledger.committedCounts().compared, 0);  // waits for the peer's first page

  PageTicket& peer0 = open(true, key("p0"));
  EXPECT_EQ(ledger.heldBy(0, false), nullptr);  // room left
  peer0.settle(Outcome::Equal, std::nullopt);
  EXPECT_EQ(ledger.committedCounts().compared, 1);
  EXPECT_EQ(ledger.committedPeerCounts()->compared, 1);

  PageTicket& peer1 = open(true, std::nullopt);  // the peer's last page
  peer1.settle(Outcome::Equal, std::nullopt);
  EXPECT_EQ(ledger.committedCounts().compared, 2);
  EXPECT_EQ(ledger.committedPeerCounts()->compared, 2);

  // The peer's scan is through: the base's pages commit alone.
  PageTicket& base2 = open(false, std::nullopt);
  base2.settle(Outcome::Equal, std::nullopt);
  EXPECT_EQ(ledger.committedCounts().compared, 3);
  ledger.save();
  ASSERT_FALSE(store_.saved.empty());
  const SegmentMark& mark = store_.saved.back().segments.at(0);
  EXPECT_TRUE(mark.done);
  ASSERT_TRUE(mark.peer);
  EXPECT_TRUE(mark.peer->done);
}

// What holds a scan with too many pages open: its own oldest page while that has items to
// settle, and the other scan's oldest page once its own is through and waits for it.
TEST_F(PageLedgerTest, HeldByNamesThePageThatHoldsTheScan) {
  PageLedger ledger({}, false, *report_, store_, events_);
  ledger.beginPass(0, {0}, true);
  std::vector<PageTicket*> base;
  for (std::size_t i = 0; i < PageLedger::kMaxOpenPages; ++i) {
    PageTicket& page = ledger.openPage(0, key("b" + std::to_string(i)));
    page.addItem();
    page.seal();
    base.push_back(&page);
  }
  PageTicket& peer0 = ledger.openPage(0, key("p0"), true);
  peer0.addItem();
  peer0.seal();
  EXPECT_EQ(ledger.heldBy(0, false), base.front());
  EXPECT_EQ(ledger.heldBy(0, true), nullptr);
  base.front()->settle(Outcome::Equal, std::nullopt);
  EXPECT_EQ(ledger.heldBy(0, false), &peer0);
  peer0.settle(Outcome::Equal, std::nullopt);
  EXPECT_EQ(ledger.heldBy(0, false), nullptr);
}

}  // namespace
