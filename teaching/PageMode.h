#pragma once
// The page a browser window opens with: the Knowledge Manager's tree manager or the question.
// Unset before any window has opened.

#include <cstdint>

namespace quibrel {

enum class PageMode : int32_t { Unset = -1, Question = 0, KnowledgeManager = 1 };

}  // namespace quibrel
