#include "merge/merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_support.h"
#include "unit/merge/fixture.h"

namespace {

using namespace quorlet;
using test::PartSpec;
namespace fs = std::filesystem;

const char* kMeta =
    R"({"meta":{"schema_version":"1","start_time":"2026-12-15T10:00:00Z","check_mode":"source",)"
    R"("sample":0,"scan_parallel":2,"check_parallel":8,"qps_full":10000,"qps_full_batch_num":128,)"
    R"("source_table":"orders","target_table":"orders_copy","worker_count":2,"total_segments":4},)"
    R"("records":[)"
    "\n";

class MergeTest : public ::testing::Test {
 protected:
  // Writes the parts as p0.json, p1.json... and merges them in that order into merged.json.
  Result<MergeOutcome> merge(const std::vector<PartSpec>& parts) {
    // The file number is the position in `parts`, not the worker index: merging {p1, p0} writes
    // worker 1 as p0.json. Expected problems name files by this position.
    std::vector<std::string> paths;
    for (size_t i = 0; i < parts.size(); ++i) {
      paths.push_back(write("p" + std::to_string(i) + ".json", test::reportText(parts[i])));
    }
    return mergeReports({paths, output()});
  }

  std::string write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a merge reads the file. An existing file of that name is replaced.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }

  std::string output() const { return dir_ / "merged.json"; }

  // The problems, with the test directory left out of the paths.
  std::vector<std::string> problems(const MergeOutcome& outcome) const {
    std::vector<std::string> out;
    const std::string prefix = dir_.path().string() + "/";
    // Works on a copy of each problem, as the erasing below changes it.
    for (std::string p : outcome.problems) {
      // One problem can name several files, as in "slice 1 of 3 is given 2 times: p1.json,
      // p2.json", so the prefix is removed until none is left. It includes the slash, which leaves
      // bare file names.
      for (size_t at; (at = p.find(prefix)) != std::string::npos;) p.erase(at, prefix.size());
      out.push_back(p);
    }
    return out;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting makes the list comparable with a fixed
    // one.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
};

// A summary record with the read units of each side after its counters, as a run that counts
// them writes it.
std::string withReadUnits(std::string record, const std::string& source,
                          const std::string& target) {
  record.insert(record.size() - 1,
                R"(,"read_units":{"source":)" + source + R"(,"target":)" + target + "}");
  return record;
}

// ---- parts that do not make one report --------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::vector<PartSpec> parts;
  // The complete list in the expected order, not a selection: an additional problem fails the case
  // too.
  std::vector<std::string> problems;
};

std::vector<RefusalCase> refusalCases() {
  using End = PartSpec::End;
  const std::string clean = test::tableSummary(10);
  auto part = [&](int64_t index, int64_t count = 2) {
    PartSpec p;
    p.index = index;
    p.count = count;
    p.records = {clean};
    return p;
  };
  auto with = [](PartSpec p, auto change) {
    change(p);
    return p;
  };
  return {
      {"MissingSlice", {part(0, 3), part(2, 3)}, {"slice 1 of 3 is missing"}},
      {"MissingSlices",
       {part(3, 6)},
       {"slices 0 to 2 of 6 are missing", "slices 4 to 5 of 6 are missing"}},
      {"DuplicatedSlice",
       {part(0, 3), part(1, 3), part(1, 3)},
       {"slice 1 of 3 is given 2 times: p1.json, p2.json", "slice 2 of 3 is missing"}},
      {"IndexOutOfRange",
       {part(0), part(1), part(2)},
       {"p2.json: worker_index 2 is not below worker_count 2"}},
      {"DifferentWorkerCount",
       {part(0), part(1, 3)},
       {"p1.json: meta member worker_count is 3, but 2 in p0.json",
        "p1.json: meta member total_segments is 6, but 4 in p0.json"}},
      {"DifferentTablesAndModes",
       {part(0),
        with(part(1),
             [](PartSpec& p) {
               p.metaOverride =
                   R"("check_mode":"target","sample":0,"scan_parallel":2,)"
                   R"("check_parallel":8,"qps_full":10000,"qps_full_batch_num":128,)"
                   R"("source_table":"orders","target_table":"other","reverse_check":true)";
             })},
       {R"(p1.json: meta member check_mode is "target", but "source" in p0.json)",
        R"(p1.json: meta member target_table is "other", but "orders_copy" in p0.json)",
        "p1.json: meta member reverse_check is true, but missing in p0.json"}},
      {"UnslicedBesideSliced",
       {part(0), part(0, 1)},
       {"p1.json: meta member worker_count is missing, but 2 in p0.json",
        "p1.json: meta member total_segments is missing, but 4 in p0.json",
        "slice 0 of 2 is given 2 times: p0.json, p1.json", "slice 1 of 2 is missing"}},
      {"Interrupted",
       {part(0), with(part(1),
                      [](PartSpec& p) {
                        p.records = {test::tableSummary(5, 0, 0, 0, "2026-12-15T10:05:00Z",
                                                        R"(,"interrupted":true)")};
                      })},
       {R"(p1.json: interrupted: its table_summary of orders says "interrupted": true)"}},
      {"Aborted",
       {with(part(0),
             [](PartSpec& p) {
               p.records = {
                   test::tableSummary(5, 0, 0, 9, "2026-12-15T10:05:00Z", R"(,"aborted":true)")};
             }),
        part(1)},
       {R"(p0.json: aborted: its table_summary of orders says "aborted": true)"}},
      {"CrashedAfterARecord",
       {part(0), with(part(1),
                      [](PartSpec& p) {
                        p.records = {test::missingInPeer(1)};
                        p.end = End::AfterRecord;
                      })},
       {"p1.json: incomplete: no closing line, its worker did not finish"}},
      {"CrashedAfterASeparator",
       {with(part(0),
             [](PartSpec& p) {
               p.records = {test::missingInPeer(1)};
               p.end = End::AfterSeparator;
             }),
        part(1)},
       {"p0.json: incomplete: no closing line, its worker did not finish"}},
      {"CrashedInsideARecord",
       {part(0), with(part(1),
                      [](PartSpec& p) {
                        p.records = {test::missingInPeer(1), test::missingInPeer(2).substr(0, 40)};
                        p.end = End::AfterRecord;
                      })},
       {"p1.json: incomplete: no closing line, its worker did not finish"}},
      {"CrashedBeforeAnyRecord",
       {part(0), with(part(1),
                      [](PartSpec& p) {
                        p.records = {};
                        p.end = End::AfterRecord;
                      })},
       {"p1.json: incomplete: no closing line, its worker did not finish"}},
      {"SummaryInOnePartOnly",
       {with(part(0),
             [&](PartSpec& p) {
               p.records = {clean, test::summary("index_summary", 3, 0, 0, 0,
                                                 "2026-12-15T10:06:00Z", "by_day")};
             }),
        part(1)},
       {"p1.json: no index_summary of orders index by_day, which other parts have"}},
      {"SecondSummaryInAPart",
       {part(0), with(part(1),
                      [&](PartSpec& p) {
                        p.records = {clean, clean};
                      })},
       {"p1.json: line 3: a second table_summary of orders"}},
      {"SettledInSomePartsOnly",
       {part(0), with(part(1),
                      [](PartSpec& p) {
                        p.records = {test::tableSummary(10, 0, 0, 0, "2026-12-15T10:05:00Z",
                                                        R"(,"settled":0)")};
                      })},
       {"table_summary of orders: the settled count is in some parts only"}},
      {"ScanCountsInOnePartOnly",
       {part(0), with(part(1),
                      [](PartSpec& p) {
                        p.records = {test::tableSummary(10, 0, 0, 0, "2026-12-15T10:05:00Z",
                                                        R"(,"scan_matched":9,"looked_up":1)")};
                      })},
       {"table_summary of orders: the scan_matched and looked_up counts are in some parts only"}},
      {"ReadUnitsInOnePartOnly",
       {part(0),
        with(part(1),
             [](PartSpec& p) { p.records = {withReadUnits(test::tableSummary(10), "1.5", "2")}; })},
       {"table_summary of orders: the read units are in some parts only"}},
      {"ReadUnitsOfOneSideOnly",
       {with(part(0),
             [](PartSpec& p) {
               std::string record = test::tableSummary(10);
               record.insert(record.size() - 1, R"(,"read_units":{"source":1})");
               p.records = {record};
             }),
        part(1)},
       {"p0.json: line 2: read_units lacks source or target"}},
      {"NegativeReadUnits",
       {with(part(0),
             [](PartSpec& p) { p.records = {withReadUnits(test::tableSummary(10), "-1", "2")}; }),
        part(1)},
       {"p0.json: line 2: read_units member source is not a number of at least 0"}},
      {"ReadUnitsPastTheLargestDouble",
       {with(
            part(0),
            [](PartSpec& p) { p.records = {withReadUnits(test::tableSummary(10), "1", "1e308")}; }),
        with(part(1),
             [](PartSpec& p) {
               p.records = {withReadUnits(test::tableSummary(10), "1", "7.976931348623159e307")};
             })},
       {"p1.json: line 2: read_units member target brings the table_summary of orders past the "
        "largest number a report holds"}},
      {"UnknownSummaryCounter",
       {part(0), with(part(1),
                      [](PartSpec& p) {
                        p.records = {test::tableSummary(10, 0, 0, 0, "2026-12-15T10:05:00Z",
                                                        R"(,"skipped":4)")};
                      })},
       {"p1.json: line 2: summary member skipped is not known to this program"}},
      {"NegativeCounter",
       {part(0), with(part(1), [](PartSpec& p) { p.records = {test::tableSummary(10, -1)}; })},
       {"p1.json: line 2: summary member diff is not a whole number of at least 0"}},
      {"RecordWithoutType",
       {part(0), with(part(1),
                      [&](PartSpec& p) {
                        p.records = {R"({"ts":"x"})", clean};
                      })},
       {"p1.json: line 2: a record without a type"}},
  };
}

// MergeTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RefusalTest : public MergeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, SaysWhyAndWritesNothing) {
  const RefusalCase& c = GetParam();
  // A merged report from before stays as it was.
  write("merged.json", "earlier merge\n");
  // A refusal is not an error of the call: the Result holds a value, and the reasons are in its
  // problems.
  auto merged = merge(c.parts);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(problems(*merged), c.problems);
  EXPECT_EQ(test::readFile(output()), "earlier merge\n");
  // The earlier merged report and the input parts are all that may be in the directory afterwards.
  std::vector<std::string> expected = {"merged.json"};
  for (size_t i = 0; i < c.parts.size(); ++i) expected.push_back("p" + std::to_string(i) + ".json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected) << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest, ::testing::ValuesIn(refusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Reports whose lines are not laid out as a report writer leaves them, given as whole texts.
TEST_F(MergeTest, LayoutErrors) {
  const std::string header = kMeta;
  // A valid slice 1 that is the same for all cases, which leaves p0.json as the part under test.
  const std::string other = test::reportText([] {
    PartSpec p;
    p.index = 1;
    p.records = {test::tableSummary(1)};
    return p;
  }());
  const std::string summary = test::tableSummary(1);
  struct Case {
    std::string text;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"", "p0.json: empty, not a report"},
      {"{\"meta\":{}}\n", "p0.json: line 1 is not a report header"},
      {R"({"meta":{"a":},"records":[)"
       "\n",
       "p0.json: line 1: meta: The JSON document has an improper structure: missing or "
       "superfluous commas, braces, missing keys, etc."},
      {R"({"meta":{"worker_count":0,"worker_index":0},"records":[)"
       "\n\n]}\n",
       "p0.json: meta member worker_count is not a whole number of at least 1"},
      {header + summary + "\n" + summary + "\n]}\n",
       "p0.json: line 3: a record where the closing line is due"},
      {header + "]}\n", "p0.json: line 2: closing line where a record is due"},
      {header + summary + ",\n]}\n", "p0.json: line 3: closing line where a record is due"},
      {header + "\n" + summary + "\n]}\n",
       "p0.json: line 3: a record where the closing line is due"},
      {header + summary + ",\n\n" + summary + "\n]}\n",
       "p0.json: line 3: empty line inside the records"},
      {header + summary + "\n]}\n]}\n", "p0.json: line 4: text after the closing line"},
      {header + summary + "\n]}",
       "p0.json: incomplete: no closing line, its worker did not finish"},
      {header + R"({"ts":"x","type":"item_diff","key":{"id":1}} trailing)" + ",\n" + summary +
           "\n]}\n",
       "p0.json: line 2: not a JSON record: Unexpected trailing content in the JSON input."},
      {header + "[1],\n" + summary + "\n]}\n",
       "p0.json: line 2: not a JSON record: not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // All cases share one test directory, so each overwrites the parts of the case before.
    const std::string p0 = write("p0.json", c.text);
    const std::string p1 = write("p1.json", other);
    auto merged = mergeReports({{p0, p1}, output()});
    ASSERT_TRUE(merged) << merged.error().message;
    std::vector<std::string> got = problems(*merged);
    ASSERT_FALSE(got.empty());
    // Just the first problem is compared; a broken p0.json may lead to more, and this test leaves
    // those open.
    EXPECT_EQ(got.front(), c.problem);
    // No case may write the file, or this check would also fail for the cases after it.
    EXPECT_FALSE(fs::exists(output()));
  }
}

// Both parts are reported in one run, so the first failure does not hide the second.
TEST_F(MergeTest, UnreadableParts) {
  // A directory can be opened for reading on Linux but not read, which is why its problem begins
  // with "read" and that of the absent file with "open".
  fs::create_directory(dir_ / "dir.json");
  auto merged = mergeReports({{dir_ / "absent.json", dir_ / "dir.json"}, output()});
  ASSERT_TRUE(merged);
  EXPECT_EQ(problems(*merged), (std::vector<std::string>{
                                   "open absent.json: no such file or directory",
                                   "read dir.json: is a directory",
                               }));
  EXPECT_FALSE(fs::exists(output()));
}

// ---- merged reports ---------------------------------------------------------------------------

TEST_F(MergeTest, CleanPartsAddUp) {
  PartSpec a, b;
  // Worker 1 is given first, so its values are the ones a merge would take if it just copied the
  // first part.
  a.index = 1;
  a.start = "2026-12-15T10:00:02.5Z";
  // The later of the two summary times, and the one the merged summary must carry.
  a.records = {test::tableSummary(600, 0, 0, 0, "2026-12-15T10:09:00.25Z")};
  b.index = 0;
  // The earliest start, written in another zone.
  b.start = "2026-12-15T11:00:01+01:00";
  b.records = {test::tableSummary(400, 0, 0, 0, "2026-12-15T10:08:00Z")};
  auto merged = merge({a, b});
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->problems, std::vector<std::string>{});
  EXPECT_FALSE(merged->findings);
  // The start is b's: 11:00:01+01:00 is 10:00:01Z, before a's 10:00:02.5Z, although it sorts after
  // it as text. It must be kept as written, not converted to UTC. The replaced start time in kMeta
  // is 20 characters long. The counters add up to 600 + 400 = 1000.
  EXPECT_EQ(
      test::readFile(output()),
      std::string(kMeta).replace(std::string(kMeta).find("2026-12-15T10:00:00Z"), 20,
                                 "2026-12-15T11:00:01+01:00") +
          R"({"ts":"2026-12-15T10:09:00.25Z","type":"table_summary","table":"orders",)"
          R"("base":"source","peer":"target","summary":{"compared":1000,"diff":0,"missing":0,"error":0}})"
          "\n]}\n");
  // The two table summaries became one record, and the count by type covers the merged report, so
  // it says 1.
  EXPECT_EQ(merged->summary, "Merged 2 reports into " + output() +
                                 "\n"
                                 "Records by type:\n"
                                 "  table_summary: 1\n"
                                 "Summaries:\n"
                                 "  table_summary of orders: compared=1000, diff=0, missing=0, "
                                 "error=0\n"
                                 "No findings.\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"merged.json", "p0.json", "p1.json"}));
}

TEST_F(MergeTest, ReadUnitsAddUpSideBySide) {
  PartSpec a, b;
  a.index = 0;
  a.records = {withReadUnits(test::tableSummary(600), "120.5", "0")};
  b.index = 1;
  b.records = {withReadUnits(test::tableSummary(400), "80", "40.25")};
  auto merged = merge({a, b});
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->problems, std::vector<std::string>{});
  EXPECT_EQ(test::readFile(output()),
            std::string(kMeta) +
                R"({"ts":"2026-12-15T10:05:00Z","type":"table_summary","table":"orders",)"
                R"("base":"source","peer":"target","summary":{"compared":1000,"diff":0,)"
                R"("missing":0,"error":0},"read_units":{"source":200.5,"target":40.25}})"
                "\n]}\n");
}

// The parts' figures are added as decimals and the sum written as the run writes read units:
// never a binary rounding error, and in the report's number form.
TEST_F(MergeTest, ReadUnitsAreWrittenAsTheRunWritesThem) {
  const std::vector<std::tuple<std::vector<std::string>, std::string>> cases = {
      {{"0.1", "0.2"}, "0.3"},
      {{"0.1", "0.2", "0.3", "0.4"}, "1"},
      {{"1e16", "1e16"}, "20000000000000000"},
      {{"5e-7", "5e-7"}, "0.000001"},
      {{"5e-8", "0"}, "5e-8"},
      {{"1e20", "9e20"}, "1e+21"},
      {{"0", "0"}, "0"},
      {{"1.7976931348623157e308", "0.5"}, "1.7976931348623157e+308"},
      {{"5e-324", "5e-324"}, "1e-323"},
  };
  for (const auto& [figures, sum] : cases) {
    SCOPED_TRACE(sum);
    std::vector<PartSpec> parts;
    for (size_t i = 0; i < figures.size(); ++i) {
      PartSpec p;
      p.index = static_cast<int64_t>(i);
      p.count = static_cast<int64_t>(figures.size());
      p.records = {withReadUnits(test::tableSummary(10), figures[i], "0.5")};
      parts.push_back(std::move(p));
    }
    auto merged = merge(parts);
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(merged->problems, std::vector<std::string>{});
    const std::string text = test::readFile(output());
    const std::string units = R"("read_units":{"source":)" + sum + R"(,"target":)";
    EXPECT_NE(text.find(units), std::string::npos) << text;
  }
}

TEST_F(MergeTest, ScanCountsAddUp) {
  PartSpec a, b;
  a.index = 0;
  a.records = {test::tableSummary(600, 1, 0, 0, "2026-12-15T10:05:00Z",
                                  R"(,"scan_matched":590,"looked_up":10)")};
  b.index = 1;
  b.records = {test::tableSummary(400, 0, 2, 0, "2026-12-15T10:05:00Z",
                                  R"(,"scan_matched":400,"looked_up":0)")};
  auto merged = merge({a, b});
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->problems, std::vector<std::string>{});
  EXPECT_EQ(test::readFile(output()),
            std::string(kMeta) +
                R"({"ts":"2026-12-15T10:05:00Z","type":"table_summary","table":"orders",)"
                R"("base":"source","peer":"target","summary":{"compared":1000,"diff":1,)"
                R"("missing":2,"error":0,"scan_matched":990,"looked_up":10}})"
                "\n]}\n");
  EXPECT_NE(merged->summary.find("  table_summary of orders: compared=1000, diff=1, missing=2, "
                                 "error=0, scan_matched=990, looked_up=10\n"),
            std::string::npos)
      << merged->summary;
}

// A single unsliced report must come out byte for byte as it went in, with no worker members added
// to its header.
TEST_F(MergeTest, AReportWithoutSlicesIsWorkerZeroOfOne) {
  PartSpec whole;
  whole.count = 1;
  whole.records = {};  // a report with no record at all: one empty line
  auto merged = merge({whole});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->problems, std::vector<std::string>{});
  EXPECT_EQ(test::readFile(output()), test::reportText(whole));
  EXPECT_EQ(merged->summary,
            "Merged 1 report into " + output() + "\nRecords by type:\n  none\nNo findings.\n");
}

// Findings of every kind, summaries of the table, an index and the reverse check, and table-level
// records that every worker writes.
TEST_F(MergeTest, FindingsSummariesAndTableLevelRecords) {
  // Begins at the type member so that each worker can put its own ts in front. The copies then
  // differ in time alone, and the merge must still recognise them as one record.
  const std::string settingsDiff =
      R"("type":"table_settings_diff","table":"orders","peer":"orders_copy",)"
      R"("setting":"billing_mode","source":"PROVISIONED","target":"PAY_PER_REQUEST"})";
  // Same type and table as the record above but another setting, so the two must not be taken for
  // duplicates of each other.
  const std::string settingsError =
      R"("type":"table_settings_diff","table":"orders","peer":"orders_copy",)"
      R"("setting":"ttl","error":"describe time to live failed[throttled]"})";
  // Numbers that no 64-bit integer holds are written in plain digits.
  const std::string bigDiff =
      test::itemDiff(3, R"({"id":3,"n":100000000000000000000,"x: y":"a; b"})",
                     R"({"id":3,"n":123456789012345680000,"x: y":"a"})",
                     R"(n: 1e+20 -> 1.2345678901234568e+20; x: y: \"a; b\" -> \"a\")");
  const std::string indexDiff =
      R"({"ts":"2026-12-15T10:07:00Z","type":"index_item_diff","table":"orders","base":"source",)"
      R"("peer":"target","index_name":"by_day","key":{"id":4},"base_item":{"day":"mon","id":4},)"
      R"("peer_item":{"day":"mon","id":4,"n":2},"cmp_diff":"n: (missing in source) -> 2"})";
  // Has no "missing" text, unlike what missingInPeer writes, so the summary line has to be made
  // from missing_in: "missing in source".
  const std::string missingInBase =
      R"({"ts":"2026-12-15T10:08:00Z","type":"item_missing_in_base","table":"orders",)"
      R"("base":"source","peer":"target","missing_in":"source","key":{"id":9}})";

  PartSpec p0, p1;
  p0.index = 0;
  p0.records = {
      R"({"ts":"2026-12-15T10:00:01Z",)" + settingsDiff,
      R"({"ts":"2026-12-15T10:00:01Z",)" + settingsError,
      test::itemDiff(1, R"({"id":1,"n":1})", R"({"id":1,"n":2})", "n: 1 -> 2"),
      bigDiff,
      test::tableSummary(50, 2, 0, 0, "2026-12-15T10:05:00Z"),
      test::summary("index_summary", 20, 0, 0, 0, "2026-12-15T10:06:00Z", "by_day"),
      test::summary("reverse_summary", 51, 0, 0, 0, "2026-12-15T10:09:00Z"),
  };
  p1.index = 1;
  // Findings and summaries are mixed here, in the order the checks of a worker end. In the merged
  // report all summaries move behind the findings of both workers.
  p1.records = {
      R"({"ts":"2026-12-15T10:00:02Z",)" + settingsDiff,
      R"({"ts":"2026-12-15T10:00:02Z",)" + settingsError,
      test::missingInPeer(2),
      test::tableSummary(50, 0, 1, 0, "2026-12-15T10:04:00Z"),
      indexDiff,
      test::summary("index_summary", 25, 1, 0, 0, "2026-12-15T10:07:30Z", "by_day"),
      missingInBase,
      test::summary("reverse_summary", 49, 0, 1, 0, "2026-12-15T10:08:30Z"),
  };
  // Given in reverse order: the merged records still follow the workers.
  auto merged = merge({p1, p0});
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->problems, std::vector<std::string>{});
  EXPECT_TRUE(merged->findings);

  // Table-level records come once, with the time of worker 0; then the findings of worker 0, those
  // of worker 1, and the summed summaries. Each sum takes the latest time of its parts: the table
  // summary 10:05:00 from p0, the index summary 10:07:30 from p1, the reverse summary 10:09:00
  // from p0. The index counters, for instance, are 20 + 25 = 45 compared and 0 + 1 = 1 different.
  const std::vector<std::string> records = {
      p0.records[0],
      p0.records[1],
      p0.records[2],
      p0.records[3],
      p1.records[2],
      indexDiff,
      missingInBase,
      R"({"ts":"2026-12-15T10:05:00Z","type":"table_summary","table":"orders","base":"source",)"
      R"("peer":"target","summary":{"compared":100,"diff":2,"missing":1,"error":0}})",
      R"({"ts":"2026-12-15T10:07:30Z","type":"index_summary","table":"orders","base":"source",)"
      R"("peer":"target","index_name":"by_day","summary":{"compared":45,"diff":1,"missing":0,"error":0}})",
      R"({"ts":"2026-12-15T10:09:00Z","type":"reverse_summary","table":"orders","base":"source",)"
      R"("peer":"target","summary":{"compared":100,"diff":0,"missing":1,"error":0}})",
  };
  std::string expected = kMeta;
  for (size_t i = 0; i < records.size(); ++i) expected += (i ? ",\n" : "") + records[i];
  expected += "\n]}\n";
  EXPECT_EQ(test::readFile(output()), expected);

  // The 7 findings are 2 settings records, 2 item diffs, 1 index item diff and 2 missing items;
  // summaries are not counted. Attribute n differs in items 1 and 3 and in the index item 4, which
  // gives 3. The name `x: y` holds the separator itself and must still be counted whole. The
  // cmp_diff text is shown decoded, without the backslashes it has in the file.
  EXPECT_EQ(merged->summary,
            "Merged 2 reports into " + output() +
                "\n"
                "Records by type:\n"
                "  index_item_diff: 1\n"
                "  index_summary: 1\n"
                "  item_diff: 2\n"
                "  item_missing_in_base: 1\n"
                "  item_missing_in_peer: 1\n"
                "  reverse_summary: 1\n"
                "  table_settings_diff: 2\n"
                "  table_summary: 1\n"
                "Summaries:\n"
                "  table_summary of orders: compared=100, diff=2, missing=1, error=0\n"
                "  index_summary of orders index by_day: compared=45, diff=1, missing=0, error=0\n"
                "  reverse_summary of orders: compared=100, diff=0, missing=1, error=0\n"
                "Attributes that differ most often:\n"
                "  n: 3\n"
                "  x: y: 1\n"
                "First findings (7 of 7):\n"
                "  table_settings_diff billing_mode: \"PROVISIONED\" -> \"PAY_PER_REQUEST\"\n"
                "  table_settings_diff ttl: describe time to live failed[throttled]\n"
                "  item_diff {\"id\":1}: n: 1 -> 2\n"
                "  item_diff {\"id\":3}: n: 1e+20 -> 1.2345678901234568e+20; x: y: \"a; b\" -> "
                "\"a\"\n"
                "  item_missing_in_peer {\"id\":2}: peer dynamodb item not found\n"
                "  index_item_diff by_day {\"id\":4}: n: (missing in source) -> 2\n"
                "  item_missing_in_base {\"id\":9}: missing in source\n"
                "7 findings.\n");
}

TEST_F(MergeTest, SettledCountsAddUpAndSchemaDiffsAreKeptOnce) {
  const std::string schemaDiff =
      R"({"ts":"2026-12-15T10:00:00Z","type":"table_schema_diff","table":"orders",)"
      R"("peer":"orders_copy","error":"sort key mismatch: source[] vs target[day]"})";
  // Neither part has a table summary. That is accepted because both lack it, and the printed text
  // then has no Summaries section.
  PartSpec p0, p1;
  p0.index = 0;
  p0.records = {schemaDiff};
  p1.index = 1;
  p1.records = {schemaDiff};
  auto merged = merge({p0, p1});
  ASSERT_TRUE(merged);
  EXPECT_EQ(test::readFile(output()), kMeta + schemaDiff + "\n]}\n");
  EXPECT_TRUE(merged->findings);
  EXPECT_EQ(merged->summary,
            "Merged 2 reports into " + output() +
                "\nRecords by type:\n  table_schema_diff: 1\nFirst findings (1 of 1):\n"
                "  table_schema_diff orders / orders_copy: sort key mismatch: source[] vs "
                "target[day]\n1 finding.\n");

  // The second merge reuses the parts and the output path, so it must replace the merged file of
  // the first. The settled counts add up like the others: 1 + 2 = 3.
  p0.records = {test::tableSummary(10, 1, 0, 0, "2026-12-15T10:05:00Z", R"(,"settled":1)")};
  p1.records = {test::tableSummary(10, 2, 0, 0, "2026-12-15T10:05:00Z", R"(,"settled":2)")};
  merged = merge({p0, p1});
  ASSERT_TRUE(merged);
  EXPECT_EQ(test::readFile(output()),
            kMeta + test::tableSummary(20, 3, 0, 0, "2026-12-15T10:05:00Z", R"(,"settled":3)") +
                "\n]}\n");
  // The counters say there were differences, though no record of them was written.
  EXPECT_TRUE(merged->findings);
  EXPECT_EQ(merged->summary,
            "Merged 2 reports into " + output() +
                "\nRecords by type:\n  table_summary: 1\nSummaries:\n"
                "  table_summary of orders: compared=20, diff=3, missing=0, error=0, settled=3\n"
                "No finding records, but the summaries count issues.\n");
}

TEST_F(MergeTest, FirstTwentyFindingsOnly) {
  PartSpec p0, p1;
  p0.index = 0;
  p1.index = 1;
  // Ids 0 to 14 belong to worker 0 and 15 to 29 to worker 1, so the 20 findings shown are all of
  // the first worker's and the first five of the second's.
  for (int i = 0; i < 15; ++i) p0.records.push_back(test::missingInPeer(i));
  for (int i = 15; i < 30; ++i) p1.records.push_back(test::missingInPeer(i));
  p0.records.push_back(test::tableSummary(15, 0, 15));
  p1.records.push_back(test::tableSummary(15, 0, 15));
  auto merged = merge({p0, p1});
  ASSERT_TRUE(merged);
  std::string lines;
  for (int i = 0; i < 20; ++i) {
    lines +=
        "  item_missing_in_peer {\"id\":" + std::to_string(i) + "}: peer dynamodb item not found\n";
  }
  // The limit applies to the list of findings alone: the counts by type, the summed counters and
  // the last line still cover all 30.
  EXPECT_EQ(merged->summary, "Merged 2 reports into " + output() +
                                 "\nRecords by type:\n  item_missing_in_peer: 30\n"
                                 "  table_summary: 1\nSummaries:\n"
                                 "  table_summary of orders: compared=30, diff=0, missing=30, "
                                 "error=0\nFirst findings (20 of 30):\n" +
                                 lines + "30 findings.\n");
}

TEST_F(MergeTest, AnOutputThatCannotBeWrittenLeavesNothing) {
  PartSpec p;
  p.count = 1;
  p.records = {test::tableSummary(1)};
  const std::string part = write("p.json", test::reportText(p));
  // The parent directory does not exist, so the temporary file next to the target cannot be
  // opened. The part itself is valid, which makes this a failed Result and not a list of problems.
  auto merged = mergeReports({{part}, dir_ / "absent/merged.json"});
  ASSERT_FALSE(merged);
  const std::string target = dir_ / "absent/merged.json";
  // What follows `.tmp-` in the temporary name is not fixed, so the message is checked from its
  // start and from its end.
  EXPECT_TRUE(merged.error().message.starts_with("write merged report[" + target +
                                                 "] failed[open " + target + ".tmp-"))
      << merged.error().message;
  EXPECT_TRUE(merged.error().message.ends_with(": no such file or directory]"))
      << merged.error().message;
  // The missing directory must not have been created either; the listing would show it as an
  // entry.
  EXPECT_EQ(files(), std::vector<std::string>{"p.json"});
}

}  // namespace
