#include "decks/TreeBuilder.h"

#include <functional>
#include <utility>

#include "base/TextConversion.h"

namespace quibrel::decks {

TreeBuilder::TreeBuilder(std::string name, DroppedItems* dropped) : dropped_(dropped) {
  tree_.tree.name = ToWide(name);
}

void TreeBuilder::Add(std::string_view question, std::string_view answer, int32_t remaining) {
  if (question.empty() && answer.empty()) {
    ++dropped_->empty_notes;
    return;
  }
  if (IsBlank(question)) {
    ++dropped_->empty_questions;
    return;
  }
  DeckUnits& units = tree_.units;
  if (units.size() * 2 >= slots_.size()) Grow();
  const size_t q = std::hash<std::string_view>{}(question);
  const size_t hash = q ^ (std::hash<std::string_view>{}(answer) + 0x9e3779b97f4a7c15ULL + (q << 6) + (q >> 2));
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (; slots_[i].second != 0; i = (i + 1) & mask) {
    const size_t other = slots_[i].second - 1;
    if (slots_[i].first == hash && units.question(other) == question && units.answer(other) == answer) {
      ++dropped_->duplicates;
      return;
    }
  }
  units.Add(question, answer, remaining);
  slots_[i] = {hash, units.size()};
}

void TreeBuilder::Grow() {
  std::vector<std::pair<size_t, size_t>> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, {0, 0});
  const size_t mask = slots_.size() - 1;
  for (const auto& slot : old) {
    if (slot.second == 0) continue;
    size_t i = slot.first & mask;
    while (slots_[i].second != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

DeckTree TreeBuilder::Take() {
  // Given back now, not when the builder goes: the caller's next step may need the memory.
  std::vector<std::pair<size_t, size_t>>().swap(slots_);
  tree_.units.SetDefaultRemaining(tree_.tree.default_count);
  return std::move(tree_);
}

namespace {
constexpr const char* kSpace = " \t\r\n";
}  // namespace

bool IsBlank(std::string_view text) { return text.find_first_not_of(kSpace) == std::string_view::npos; }

std::string TrimText(std::string_view text) {
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace quibrel::decks
