/*
 * Checks LearnedShare, which maps a remaining amount to a whole learned share from 0 to 100: 100
 * minus remaining, truncated toward zero, with NaN giving 0.
 */
#include "base/LearnedShare.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quibrel {
namespace {

TEST(LearnedShare, TruncatesTowardZeroWithinAShare) {
  const struct {
    double remaining;
    int32_t learned;
  } cases[] = {{100.0, 0}, {33.4, 66},  {150.0, 0},    {166.0, 0},  {0.0, 100},   {99.9, 0},
               {100.5, 0}, {-20.0, 100}, {-1e300, 100}, {1e300, 0}, {std::nan(""), 0},
               {INFINITY, 0}, {-INFINITY, 100}, {100.0 - 99.999, 99}};
  // For example 33.4 leaves 66.6, which truncates to 66.
  for (const auto& c : cases) {
    EXPECT_EQ(LearnedShare(c.remaining), c.learned) << c.remaining;
  }
}

}  // namespace
}  // namespace quibrel
