#include "teaching/ObyOnePercents.h"

#include <algorithm>
#include <numeric>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "teaching/RandomNumber.h"

namespace quibrel {

namespace {
constexpr uint32_t kLineNoProbabilities = 65;
}

ObyOnePercents::ObyOnePercents() : ObyOnePercents(RandomNumber) {}

ObyOnePercents::ObyOnePercents(RandomSource random) : random_(std::move(random)) {}

void ObyOnePercents::SetOptions(Options options) {
  options_.clear();
  table_.Resize(0);

  std::vector<Option> reduced;
  reduced.reserve(options.size());
  for (const auto& [id, weight] : options) {
    reduced.push_back({id, static_cast<uint32_t>(std::clamp(weight, 0, kMaxWeight)), 0});
  }

  // Only a common divisor of weights that are all positive reduces; a zero weight keeps every
  // weight as given, so 0/100 stays a table of 100.
  uint32_t divisor = 0;
  for (const Option& o : reduced) divisor = (o.weight == 0 || divisor == 1) ? 1 : std::gcd(divisor, o.weight);
  if (divisor == 0) divisor = 1;

  for (Option& o : reduced) {
    o.weight /= divisor;
    o.left = o.weight;
    if (o.weight > 0) table_.Insert(o.id, static_cast<int32_t>(table_.Count()), o.weight);
  }
  options_ = std::move(reduced);
}

int32_t ObyOnePercents::Choose() {
  const uint32_t n = table_.Count();
  if (n == 0) RaiseMessage(source::kObyOnePercents, kLineNoProbabilities, "No probabilities found");

  // The last table entry is never drawn: which entry comes up only orders a pass, and the pass
  // accounting below returns every option exactly `weight` times whatever is drawn.
  const uint32_t r = (n == 1) ? 0 : random_() % (n - 1);

  if (std::none_of(options_.begin(), options_.end(), [](const Option& o) { return o.left > 0; })) {
    for (Option& o : options_) o.left = o.weight;
  }

  const int32_t drawn = table_.At(r);
  auto taken = std::find_if(options_.begin(), options_.end(),
                            [drawn](const Option& o) { return o.id == drawn; });
  if (taken->left == 0) {
    auto last = std::find_if(options_.rbegin(), options_.rend(),
                             [](const Option& o) { return o.left > 0; });
    taken = std::prev(last.base());
  }
  --taken->left;
  return taken->id;
}

std::vector<uint32_t> ObyOnePercents::Weights() const {
  std::vector<uint32_t> weights;
  for (const Option& o : options_) weights.push_back(o.weight);
  return weights;
}

}  // namespace quibrel
