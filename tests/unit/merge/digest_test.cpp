#include "merge/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quorlet;

// Records the digest reads are given as JSON texts, as in a report.
void addDiff(Digest& digest, JsonReader& json, const std::string& record) {
  auto members = json.members(record);
  ASSERT_TRUE(members) << members.error().message;
  digest.addFinding(json, "item_diff", *members);
}

std::string diffRecord(const std::string& names) {
  // Every name differs: each is 1 in the base item and 2 in the peer item.
  std::string base = "{", peer = "{", cmp;
  size_t start = 0;
  while (start < names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(start, comma - start);
    base += (base.size() > 1 ? "," : "") + ("\"" + name + "\":1");
    peer += (peer.size() > 1 ? "," : "") + ("\"" + name + "\":2");
    cmp += (cmp.empty() ? "" : "; ") + name + ": 1 -> 2";
    start = comma + 1;
  }
  return R"({"ts":"t","type":"item_diff","key":{"id":1},"base_item":)" + base +
         "},\"peer_item\":" + peer + "},\"cmp_diff\":\"" + cmp + "\"}";
}

TEST(DigestTest, NamesByCountThenName) {
  Digest digest;
  JsonReader json;
  // l is counted 4 times, k 3 times, a..j once each: the ten most are shown.
  addDiff(digest, json, diffRecord("l,k,a,b,c,d"));
  addDiff(digest, json, diffRecord("l,k,e,f,g"));
  addDiff(digest, json, diffRecord("l,k,h,i,j"));
  addDiff(digest, json, diffRecord("l"));
  const std::string text = digest.render(1, "m.json");
  const std::string section = text.substr(text.find("Attributes"));
  EXPECT_EQ(section.substr(0, section.find("First findings")),
            "Attributes that differ most often:\n"
            "  l: 4\n  k: 3\n  a: 1\n  b: 1\n  c: 1\n  d: 1\n  e: 1\n  f: 1\n  g: 1\n  h: 1\n");
}

TEST(DigestTest, DistinctNamesAreCappedAndSaidSo) {
  Digest digest;
  JsonReader json;
  std::string names;
  for (size_t i = 0; i <= Digest::kNamesCounted; ++i) {
    names += (names.empty() ? "" : ",") + std::string("n") + std::to_string(i);
  }
  addDiff(digest, json, diffRecord(names));
  EXPECT_NE(
      digest.render(1, "m.json").find("  (only the first 10000 distinct names are counted)\n"),
      std::string::npos);
}

TEST(DigestTest, OneLineEscapesAndCuts) {
  EXPECT_EQ(oneLine("a\nb\tc\rd\x01\x7f", 100), "a\\nb\\tc\\rd\\x01\\x7f");
  EXPECT_EQ(oneLine("abcdef", 6), "abcdef");
  EXPECT_EQ(oneLine("abcdefg", 6), "abcdef...");
  // Never inside a character: "é" is two bytes.
  EXPECT_EQ(oneLine("abcdé", 5), "abcd...");
  EXPECT_EQ(oneLine("abc\n", 4), "abc\\...");
}

}  // namespace
