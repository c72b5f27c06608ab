#include "merge/diff_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorlet::diffEntryNames;
using Names = std::vector<std::string>;

struct Case {
  const char* name;
  std::string cmpDiff;
  Names base;
  Names peer;
  Names expected;
};

class DiffNamesTest : public ::testing::TestWithParam<Case> {};

TEST_P(DiffNamesTest, NamesOfTheEntries) {
  const Case& c = GetParam();
  EXPECT_EQ(diffEntryNames(c.cmpDiff, c.base, c.peer), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffNamesTest,
    ::testing::Values(
        Case{"One", "qty: 3 -> 4", {"id", "qty"}, {"id", "qty"}, {"qty"}},
        Case{"Several", "a: 1 -> 2; b: \"x\" -> \"y\"", {"a", "b"}, {"a", "b"}, {"a", "b"}},
        Case{"MissingOnEitherSide",
             "gone: 1 -> (missing in target); new: (missing in source) -> true",
             {"gone"},
             {"new"},
             {"gone", "new"}},
        // Names that hold the separators themselves.
        Case{"NameWithColon", "a: b: 1 -> 2", {"a: b", "a"}, {"a: b", "a"}, {"a: b"}},
        Case{"NameWithSemicolon",
             "x; y: 1 -> 2; y: 3 -> 4",
             {"x; y", "y"},
             {"x; y", "y"},
             {"x; y", "y"}},
        // A value that looks like a further entry: "b" differs only if the text says so.
        Case{"ValueHoldsSeparatorAndName",
             "a: \"v; b: 1 -> 2\" -> \"w\"",
             {"a", "b"},
             {"a", "b"},
             {"a"}},
        Case{"ValueHoldsSeparatorThenRealEntry",
             "a: \"v; b: 1\" -> \"w\"; b: 1 -> 2",
             {"a", "b"},
             {"a", "b"},
             {"a", "b"}},
        // A name only one item has must have an entry: that decides where the cut goes.
        Case{"OneSidedNameDecides",
             "a: {k:x; c: 1 -> 2} -> {k:y}; c: (missing in source) -> 1",
             {"a"},
             {"a", "c"},
             {"a", "c"}},
        Case{"MapValueHoldsMissingText",
             "m: {k:(missing in source) -> x} -> {}",
             {"m"},
             {"m"},
             {"m"}},
        // The same name cannot have two entries: the first must run on.
        Case{"NameTakenOnce", "a: \"x -> y; a: 1\" -> \"z\"", {"a"}, {"a"}, {"a"}},
        // A name only one item has but left out of the comparison has no entry; the others
        // are still cut at the names the items have.
        Case{"OneSidedNameWithoutEntry",
             "x: y: 1 -> 2; z: 3 -> 4",
             {"x: y", "z", "ignored"},
             {"x: y", "z"},
             {"x: y", "z"}},
        // Items that do not match the text: each entry's name runs to its first ": ".
        Case{"NaiveWithoutItems", "a: 1 -> 2; b: 3 -> 4; a: 5 -> 6", {}, {}, {"a", "b"}},
        Case{"Empty", "", {"a"}, {"a"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Thousands of differing attributes: one entry each, in the order of the text.
TEST(DiffNamesManyTest, EveryEntryOfALargeText) {
  Names names;
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    names.push_back("n" + std::to_string(i));
    text += (i ? "; " : "") + names.back() + ": \"a; n" + std::to_string(i + 1) + ": x\" -> 2";
  }
  EXPECT_EQ(diffEntryNames(text, names, names), names);
}

}  // namespace
