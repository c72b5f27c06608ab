#include "check/key_match.h"

#include <gtest/gtest.h>

#include "support/wire_builders.h"

namespace {

using namespace quorlet;
using namespace quorlet::build;

const KeySchema kComposite{"pk", "sk"};

AttributeMap key(AttributeValue pk, AttributeValue sk) {
  return {{"pk", std::move(pk)}, {"sk", std::move(sk)}};
}

TEST(CanonicalKey, OneKeyOneTextWhateverItsForm) {
  struct Case {
    const char* name;
    AttributeMap a;
    AttributeMap b;
    bool same;
  } cases[] = {
      {"same texts", key(S("a"), S("b")), key(S("a"), S("b")), true},
      {"numbers written two ways", key(S("a"), N("1")), key(S("a"), N("1.0")), true},
      {"exponent notation", key(N("120"), N("7")), key(N("1.2E2"), N("70e-1")), true},
      {"zero and minus zero", key(S("a"), N("0")), key(S("a"), N("-0.0")), true},
      {"different numbers", key(S("a"), N("1")), key(S("a"), N("1.0000000000000000000000001")),
       false},
      {"negative and positive", key(S("a"), N("-1")), key(S("a"), N("1")), false},
      {"text and number of one look", key(S("1"), S("x")), key(N("1"), S("x")), false},
      {"text and binary of one look", key(S("a"), B("b")), key(S("a"), S("b")), false},
      {"parts run into each other", key(S("ab"), S("c")), key(S("a"), S("bc")), false},
      {"a missing sort key", AttributeMap{{"pk", S("a")}}, key(S("a"), S("")), false},
      {"attribute order", key(S("a"), S("b")), AttributeMap{{"sk", S("b")}, {"pk", S("a")}}, true},
      {"other attributes", key(S("a"), S("b")),
       AttributeMap{{"pk", S("a")}, {"x", S("y")}, {"sk", S("b")}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonicalKey(c.a, kComposite) == canonicalKey(c.b, kComposite), c.same);
    // The match and the hash agree with the text.
    if (c.same)
      EXPECT_TRUE(holdsKeyValue(c.b, key(*findAttribute(c.a, "pk"), *findAttribute(c.a, "sk"))));
    if (c.same) EXPECT_EQ(keyValueHash(c.a, kComposite), keyValueHash(c.b, kComposite));
  }
}

TEST(CanonicalKey, PartitionKeyOnly) {
  const KeySchema hashOnly{"id", ""};
  EXPECT_EQ(canonicalKey({{"id", N("5")}, {"sk", S("x")}}, hashOnly),
            canonicalKey({{"id", N("5.00")}}, hashOnly));
  EXPECT_NE(canonicalKey({{"id", B("5")}}, hashOnly), canonicalKey({{"id", S("5")}}, hashOnly));
}

}  // namespace
