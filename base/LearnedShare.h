#pragma once
// The learned share of a tree, as every place that shows it shows it: the tray's tip, the
// question's corner, the progress window, the Knowledge Manager and the shell tool. Keeping it
// in one function keeps them in agreement.

#include <cstdint>

namespace quibrel {

// 100 - remaining_percent, truncated toward zero and held within 0..100. The stored share runs
// past 100 once wrong answers add repetitions, and a damaged value may be anything; neither
// shows as a negative or an impossible share. Not a number shows 0.
int32_t LearnedShare(double remaining_percent);

}  // namespace quibrel
