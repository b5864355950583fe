#include "decks/TreeBuilder.h"

#include <utility>

#include "base/XFunc.h"

namespace quibrel::decks {

TreeBuilder::TreeBuilder(std::string name, DroppedItems* dropped) : dropped_(dropped) {
  file_.tree.name = ToWide(name);
}

void TreeBuilder::Add(const std::string& question, const std::string& answer) {
  if (question.empty() && answer.empty()) {
    ++dropped_->empty_notes;
    return;
  }
  // The question's length in front keeps "ab"+"c" apart from "a"+"bc".
  if (!seen_.insert(std::to_string(question.size()) + ':' + question + answer).second) {
    ++dropped_->duplicates;
    return;
  }
  KnowledgeUnit unit;
  unit.name = ToWide(question);
  unit.description = ToWide(answer);
  unit.remaining = file_.tree.default_count;
  file_.units.push_back(std::move(unit));
}

KnowledgeTreeFile TreeBuilder::Take() {
  seen_.clear();
  return std::move(file_);
}

std::string TrimText(std::string_view text) {
  const char* space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace quibrel::decks
