// The slice of a sliced check: which segments each worker scans, how worker_index is found, and
// which combinations of the slice keys are refused.

#include "config/slice.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/validate.h"
#include "support/map_environment.h"

namespace {

using namespace quorlet;
using namespace std::string_literals;

TEST(SliceSegments, EachWorkerTakesTheSegmentsOfItsRemainder) {
  struct Case {
    Slice slice;
    std::vector<int64_t> want;
  } cases[] = {
      {{1, 0, 1}, {0}},
      {{1, 0, 4}, {0, 1, 2, 3}},
      {{4, 0, 16}, {0, 4, 8, 12}},
      {{4, 3, 16}, {3, 7, 11, 15}},
      // Segments that do not divide evenly: the first workers get one more.
      {{3, 0, 5}, {0, 3}},
      {{3, 1, 5}, {1, 4}},
      {{3, 2, 5}, {2}},
      {{5, 4, 5}, {4}},
      // Inconsistent slices scan nothing (validation refuses them first).
      {{4, 4, 16}, {}},
      {{4, -1, 16}, {}},
      {{4, 0, 3}, {}},
      {{0, 0, 3}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sliceSegments(c.slice), c.want)
        << c.slice.workerIndex << " of " << c.slice.workerCount << ", " << c.slice.totalSegments;
  }
}

// Every segment belongs to exactly one worker, for counts that divide the segments and not.
TEST(SliceSegments, WorkersPartitionTheSegments) {
  for (int64_t workers : {1, 2, 3, 7}) {
    for (int64_t total : {workers, workers + 1, 3 * workers + 2}) {
      std::vector<int> owners(static_cast<std::size_t>(total), 0);
      for (int64_t i = 0; i < workers; ++i) {
        for (int64_t s : sliceSegments({workers, i, total}))
          ++owners.at(static_cast<std::size_t>(s));
      }
      EXPECT_EQ(owners, std::vector<int>(static_cast<std::size_t>(total), 1))
          << workers << " workers, " << total << " segments";
    }
  }
}

// Settings that pass every check but the slice's, as a file would write them.
RawOptions valid() {
  RawOptions o;
  o.set("source.region", "us-east-1"s);
  o.set("source.access_key_id", "SRCKEY"s);
  o.set("source.secret_access_key", "srcsecret"s);
  o.set("source.table", "s"s);
  o.set("target.region", "us-east-1"s);
  o.set("target.access_key_id", "TGTKEY"s);
  o.set("target.table", "t"s);
  o.set("check_mode", "source"s);
  o.set("scan_parallel", int64_t{4});
  return o;
}

TEST(ValidateSlice, ResolvesTheSliceOrRefusesIt) {
  using Env = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* name;
    int64_t workerCount;
    std::optional<int64_t> workerIndex;
    std::optional<int64_t> totalSegments;
    Env env;
    std::string want;  // empty: accepted
    Slice slice;       // when accepted
    bool sliced = true;
  } cases[] = {
      {"nothing set", 1, {}, {}, {}, "", {1, 0, 4}, false},
      {"total set alone", 1, {}, 6, {}, "", {1, 0, 6}},
      {"index from the file", 3, 2, {}, {}, "", {3, 2, 12}},
      {"file beats the environment", 3, 1, {}, Env{{"JOB_COMPLETION_INDEX", "2"}}, "", {3, 1, 12}},
      {"Kubernetes index", 3, {}, {}, Env{{"JOB_COMPLETION_INDEX", "2"}}, "", {3, 2, 12}},
      {"AWS Batch index", 3, {}, {}, Env{{"AWS_BATCH_JOB_ARRAY_INDEX", "1"}}, "", {3, 1, 12}},
      {"Kubernetes before AWS Batch",
       3,
       {},
       {},
       Env{{"JOB_COMPLETION_INDEX", "0"}, {"AWS_BATCH_JOB_ARRAY_INDEX", "1"}},
       "",
       {3, 0, 12}},
      {"index not a number",
       3,
       {},
       {},
       Env{{"JOB_COMPLETION_INDEX", "two"}},
       "JOB_COMPLETION_INDEX[two] illegal, must be a whole number (the worker_index)"},
      {"index with trailing text",
       3,
       {},
       {},
       Env{{"AWS_BATCH_JOB_ARRAY_INDEX", "1 "}},
       "AWS_BATCH_JOB_ARRAY_INDEX[1 ] illegal, must be a whole number (the worker_index)"},
      {"empty index variable",
       3,
       {},
       {},
       Env{{"JOB_COMPLETION_INDEX", ""}},
       "JOB_COMPLETION_INDEX[] illegal, must be a whole number (the worker_index)"},
      {"index from the environment out of range",
       3,
       {},
       {},
       Env{{"JOB_COMPLETION_INDEX", "3"}},
       "worker_index[3] illegal, must be between 0 and 2 (below worker_count)"},
      {"index equal to the count",
       4,
       4,
       {},
       {},
       "worker_index[4] illegal, must be between 0 and 3 (below worker_count)"},
      {"negative index",
       4,
       -1,
       {},
       {},
       "worker_index[-1] illegal, must be between 0 and 3 (below worker_count)"},
      {"no workers", 0, {}, {}, {}, "worker_count[0] illegal, must be between 1 and 1000000"},
      {"negative workers",
       -2,
       {},
       {},
       {},
       "worker_count[-2] illegal, must be between 1 and 1000000"},
      {"fewer segments than workers",
       4,
       0,
       3,
       {},
       "total_segments[3] illegal, must be between worker_count[4] and 1000000"},
      {"more segments than DynamoDB takes",
       4,
       0,
       1000001,
       {},
       "total_segments[1000001] illegal, must be between worker_count[4] and 1000000"},
      {"as many segments as DynamoDB takes", 4, 0, 1000000, {}, "", {4, 0, 1000000}},
      {"default total past the limit",
       250001,
       0,
       {},
       {},
       "worker_count[250001] illegal with scan_parallel[4], their product (the default "
       "total_segments) must be at most 1000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawOptions options = valid();
    options.set("worker_count", c.workerCount);
    if (c.workerIndex) options.set("worker_index", *c.workerIndex);
    if (c.totalSegments) options.set("total_segments", *c.totalSegments);
    auto s = validateOptions(options, test::MapEnvironment(c.env));
    EXPECT_EQ(s ? std::string() : s.error().message, c.want);
    if (!s || !c.want.empty()) continue;
    EXPECT_EQ(sliceOf(*s), c.slice);
    EXPECT_EQ(s->sliced, c.sliced);
  }
}

}  // namespace
