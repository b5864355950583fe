#include "teaching/RandomNumber.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace quibrel {
namespace {

TEST(RandomNumberTest, BackToBackCallsNeverRepeat) {
  std::unordered_set<uint32_t> seen;
  for (int i = 0; i < 200000; ++i) ASSERT_TRUE(seen.insert(RandomNumber()).second) << "call " << i;
}

// The worker draws the picker's position and then a list position, so the numbers that pick a
// unit are every other call. Their small residues must still be uniform, or a list of two units
// would ask one of them almost always.
TEST(RandomNumberTest, EveryOtherCallIsUniformModuloSmallSizes) {
  constexpr int kDraws = 40000;
  for (uint32_t size : {2u, 3u, 4u, 8u}) {
    std::vector<int> counts(size);
    for (int i = 0; i < kDraws; ++i) {
      RandomNumber();
      ++counts[RandomNumber() % size];
    }
    const double expected = static_cast<double>(kDraws) / size;
    for (uint32_t r = 0; r < size; ++r) {
      EXPECT_NEAR(counts[r], expected, expected * 0.07) << "size " << size << ", residue " << r;
    }
  }
}

}  // namespace
}  // namespace quibrel
