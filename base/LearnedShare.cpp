#include "base/LearnedShare.h"

#include <cmath>

namespace quibrel {

int32_t LearnedShare(double remaining_percent) {
  const double learned = 100.0 - remaining_percent;
  // Compared before the conversion, which a huge or not-a-number value would make undefined.
  if (std::isnan(learned) || learned <= 0.0) return 0;
  if (learned >= 100.0) return 100;
  return static_cast<int32_t>(learned);
}

}  // namespace quibrel
