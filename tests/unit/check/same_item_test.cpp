// The comparison's short cut: items identical in wire form are equal without being decoded, and
// whatever it says, the comparison comes to what the full one (decoded, normalised) comes to.

#include "check/same_item.h"

#include <gtest/gtest.h>

#include "check/item_check.h"
#include "console/console_lines.h"
#include "report/report_writer.h"
#include "support/builders.h"
#include "support/test_support.h"
#include "value/compare.h"
#include "value/decode.h"

namespace {

using namespace quorlet;
using namespace quorlet::build;

AttributeFilter ignoring(std::set<std::string, std::less<>> names) {
  AttributeFilter filter;
  filter.ignored = std::move(names);
  return filter;
}

AttributeFilter projecting(std::set<std::string, std::less<>> names) {
  AttributeFilter filter;
  filter.projection = std::move(names);
  return filter;
}

bool sameValue(const std::optional<Value>& a, const std::optional<Value>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return deepEqual(*a, *b);
}

struct Case {
  const char* what;
  AttributeMap base;
  AttributeMap peer;
  AttributeFilter filter;
  bool identical;  // what the short cut says
};

std::vector<Case> cases() {
  const AttributeMap item{
      {"id", S("a")}, {"n", N("1")}, {"t", SS({"x", "y"})}, {"m", M({{"k", L({N("2"), S("z")})}})}};
  return {
      {"the same", item, item, {}, true},
      {"top level in another order", item, {item[3], item[1], item[0], item[2]}, {}, true},
      {"a value differs", item, {item[0], {"n", N("2")}, item[2], item[3]}, {}, false},
      {"the same number written otherwise",
       item,
       {item[0], {"n", N("1.0")}, item[2], item[3]},
       {},
       false},
      {"a set in another order",
       item,
       {item[0], item[1], {"t", SS({"y", "x"})}, item[3]},
       {},
       false},
      {"a list in another order",
       item,
       {item[0], item[1], item[2], {"m", M({{"k", L({S("z"), N("2")})}})}},
       {},
       false},
      {"an attribute more", item, {item[0], item[1], item[2], item[3], {"x", S("")}}, {}, false},
      {"an attribute less", item, {item[0], item[1], item[2]}, {}, false},
      {"an attribute renamed",
       item,
       {item[0], item[1], item[2], {"m2", item[3].second}},
       {},
       false},
      {"a string against a number",
       {{"id", S("a")}, {"v", S("1")}},
       {{"id", S("a")}, {"v", N("1")}},
       {},
       false},
      {"an ignored attribute differs",
       item,
       {item[0], {"n", N("7")}, item[2], item[3]},
       ignoring({"n"}),
       true},
      {"an ignored attribute only on one side, in another order",
       item,
       {{"seen", N("5")}, item[3], item[2], item[1], item[0]},
       ignoring({"seen"}),
       true},
      {"an unprojected attribute differs",
       item,
       {item[0], item[1], {"t", SS({"q"})}, item[3]},
       projecting({"id", "n", "m"}),
       true},
      {"a projected attribute differs",
       item,
       {item[0], {"n", N("3")}, item[2], item[3]},
       projecting({"id", "n"}),
       false},
      {"a name repeated alike on both sides",
       {{"id", S("a")}, {"v", S("1")}, {"v", S("2")}},
       {{"id", S("a")}, {"v", S("1")}, {"v", S("2")}},
       {},
       true},
      {"a name repeated, in another order",
       {{"id", S("a")}, {"v", S("1")}, {"v", S("2")}},
       {{"v", S("1")}, {"id", S("a")}, {"v", S("2")}},
       {},
       false},
      {"a name repeated on one side",
       {{"id", S("a")}, {"v", S("2")}},
       {{"v", S("1")}, {"id", S("a")}, {"v", S("2")}},
       {},
       false},
      {"both empty", {}, {}, {}, true},
  };
}

TEST(IdenticalOnTheWireTest, Cases) {
  for (const Case& c : cases()) {
    EXPECT_EQ(identicalOnTheWire(c.base, c.peer, c.filter), c.identical) << c.what;
    EXPECT_EQ(identicalOnTheWire(c.peer, c.base, c.filter), c.identical) << c.what << " (swapped)";
  }
}

// A comparison given the scanned item in wire form (which may take the short cut) and one given it
// decoded (which cannot) come to the same outcome and write the same record.
// Comparisons write nothing themselves (judge only says what to write), but need a report.
class ComparisonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = test::captureLog(logging::Level::Error);
    auto opened = ReportWriter::open(dir_ / "out", "report.json", {});
    ASSERT_TRUE(opened);
    report_ = std::move(*opened);
  }

  PeerComparison comparison(AttributeFilter filter = {}) {
    return PeerComparison(roles_, *report_, events_, FindingKinds::forTable(), std::move(filter));
  }

  test::TempDir dir_;
  std::shared_ptr<test::CaptureWriter> log_;
  const Roles roles_{Side::Source, "source", "target", "src", "dst"};
  ConsoleLines events_{"checker"};
  std::unique_ptr<ReportWriter> report_;
};

TEST_F(ComparisonTest, ComesToWhatTheFullComparisonDoes) {
  for (const Case& c : cases()) {
    PeerComparison comparison = this->comparison(c.filter);
    const AttributeMap key{{"id", S("a")}};
    ScannedItem raw{key, {}, 0, nullptr, c.base};
    ScannedItem decoded{key, *decodeAttributeMap(c.base), 0};
    const Finding viaWire = comparison.judge(raw, PeerAnswer::found(c.peer));
    const Finding viaValues = comparison.judge(decoded, PeerAnswer::found(c.peer));
    EXPECT_EQ(viaWire.outcome, viaValues.outcome) << c.what;
    ASSERT_EQ(viaWire.record.has_value(), viaValues.record.has_value()) << c.what;
    if (viaWire.record) {
      EXPECT_EQ(viaWire.record->cmpDiff, viaValues.record->cmpDiff) << c.what;
      EXPECT_TRUE(sameValue(viaWire.record->baseItem, viaValues.record->baseItem)) << c.what;
      EXPECT_TRUE(sameValue(viaWire.record->peerItem, viaValues.record->peerItem)) << c.what;
    }
  }
  // Every case above with different values but equal data is equal, whichever way it goes.
  PeerComparison plain = comparison();
  for (const char* what : {"the same number written otherwise", "a set in another order",
                           "a list in another order", "top level in another order"}) {
    for (const Case& c : cases()) {
      if (std::string_view(c.what) != what) continue;
      ScannedItem raw{{}, {}, 0, nullptr, c.base};
      EXPECT_EQ(plain.judge(raw, PeerAnswer::found(c.peer)).outcome, Outcome::Equal) << what;
    }
  }
}

// A missing or failed lookup is recorded with the scanned item decoded, as before.
TEST_F(ComparisonTest, RecordsOfMissingItemsHoldTheDecodedItem) {
  PeerComparison comparison = this->comparison();
  const AttributeMap item{{"id", S("a")}, {"n", N("1.50")}};
  ScannedItem scanned{{{"id", S("a")}}, {}, 0, nullptr, item};
  const Finding finding = comparison.judge(scanned, PeerAnswer::missing());
  ASSERT_EQ(finding.outcome, Outcome::Missing);
  ASSERT_TRUE(finding.record);
  EXPECT_TRUE(sameValue(finding.record->baseItem, Value{*decodeAttributeMap(item)}));
}

}  // namespace
