#pragma once
// ObyOnePercents: a weighted chooser among a few options, each an integer id.
//
// Over every pass of W choices, W being the sum of the (reduced) weights, each option is
// returned exactly as often as its weight; the random draw only decides the order. The trainer
// gives it two options: 1 with the tree's repeat percentage (ask a finished unit) and 2 with
// the rest up to 100 (ask an unfinished unit), so with 15 % every pass of 20 questions asks
// 3 finished and 17 unfinished units.
//
// Weights are clamped to 0..100 before reduction: a weight is a percentage, and an unchecked
// stored value (a negative one turned unsigned, or a huge one) would otherwise make the draw
// table as long as the weight. Weights are then divided by their greatest common divisor
// (by nothing when any weight is 0), so 15/85 becomes 3/17 and 0/100 stays 0/100.
//
// Not thread-safe: the owner serialises SetOptions and Choose (the teaching state's lock does).

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/VectorXP.h"

namespace quibrel {

class ObyOnePercents {
 public:
  // (id, weight) pairs, in the order given.
  using Options = std::vector<std::pair<int32_t, int32_t>>;
  // The source of table positions; RandomNumber unless a test injects one.
  using RandomSource = std::function<uint32_t()>;

  static constexpr int32_t kMaxWeight = 100;

  ObyOnePercents();
  explicit ObyOnePercents(RandomSource random);

  // Replaces every option and the draw table, and starts a new pass.
  void SetOptions(Options options);

  // Returns the id of the chosen option and books the draw. Fails with "No probabilities found"
  // (logged) when there is nothing to draw: before SetOptions, or when every weight is 0.
  int32_t Choose();

  // The reduced weight of each option, in order (for inspection).
  std::vector<uint32_t> Weights() const;

 private:
  struct Option {
    int32_t id;
    uint32_t weight;
    uint32_t left;  // draws of this option still due in the current pass
  };

  RandomSource random_;
  std::vector<Option> options_;
  VectorXP<int32_t> table_;  // each option's id `weight` times, options in order
};

}  // namespace quibrel
