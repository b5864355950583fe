#pragma once
// What one answer does to a unit's count of further correct answers: the rule the trainer
// applies as it is answered, and the rule a merge replays another computer's answers through,
// so that both reach the same count.

#include <cstdint>

namespace quibrel::answer_rules {

// A right answer takes one off; a finished unit (0 or less) stays as it is.
inline int32_t AfterRight(int32_t remaining) { return remaining > 0 ? remaining - 1 : remaining; }
// A wrong answer asks for one more, saturating rather than wrapping.
inline int32_t AfterWrong(int32_t remaining) { return remaining < INT32_MAX ? remaining + 1 : remaining; }

}  // namespace quibrel::answer_rules
