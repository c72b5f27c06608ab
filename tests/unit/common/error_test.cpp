#include "common/error.h"

#include <gtest/gtest.h>

namespace {

using namespace quorlet;

Status failWith(ErrorCode code) {
  return fail(code, "inner");
}

// Each layer wraps the text into its own message; the kind a caller decides by stays the
// innermost one's.
TEST(ErrorTest, TheCodeSurvivesEveryWrapping) {
  for (const ErrorCode code : {ErrorCode::NotFound, ErrorCode::Throttled, ErrorCode::Refused,
                               ErrorCode::TimedOut, ErrorCode::Io, ErrorCode::InvalidInput,
                               ErrorCode::Cancelled, ErrorCode::Unsupported, ErrorCode::Other}) {
    const Status inner = failWith(code);
    const Status middle = rewrap(inner.error(), "middle[" + inner.error().message + "]");
    const Status outer = rewrap(middle.error(), "outer[" + middle.error().message + "]");
    EXPECT_EQ(outer.error().message, "outer[middle[inner]]");
    EXPECT_TRUE(outer.error().is(code));
    EXPECT_EQ(outer.error().code, code);
  }
}

}  // namespace
