#pragma once
// Collects one tree's units from a reader: plain question and answer texts in file order, with
// empty entries and repeats within the tree left out and counted.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decks/DeckImport.h"

namespace quibrel::decks {

class TreeBuilder {
 public:
  // `dropped` must outlive the builder; it receives the counts.
  TreeBuilder(std::string name, DroppedItems* dropped);

  // Adds a unit unless both texts are empty or the same pair came before. `remaining`: the
  // answers it still needs; negative for the tree's default.
  void Add(std::string_view question, std::string_view answer, int32_t remaining = -1);
  size_t unit_count() const { return pending_.size(); }
  // The finished tree; every unit still needs the tree's default count of answers.
  KnowledgeTreeFile Take();

 private:
  // One entry's texts inside `texts_`.
  struct Pending {
    size_t question, question_size, answer_size;  // the answer follows the question
    int32_t remaining;
  };
  std::string_view Question(const Pending& p) const { return {texts_.data() + p.question, p.question_size}; }
  std::string_view Answer(const Pending& p) const {
    return {texts_.data() + p.question + p.question_size, p.answer_size};
  }
  void Grow();

  KnowledgeTreeFile file_;
  DroppedItems* dropped_;
  // The texts of all entries back to back, and an open-addressing table of (hash, entry + 1)
  // for finding repeats: no allocation per entry, so the cost per entry stays flat as trees
  // grow (a unit copies, never moves, when a vector of them grows, so units are made at the end).
  std::string texts_;
  std::vector<Pending> pending_;
  std::vector<std::pair<size_t, size_t>> slots_;
};

// Trims spaces, tabs and line breaks at both ends.
std::string TrimText(std::string_view text);

}  // namespace quibrel::decks
