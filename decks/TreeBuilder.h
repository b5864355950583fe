#pragma once
// Collects one tree's units from a reader: plain question and answer texts in file order, with
// empty entries, entries without a question and repeats within the tree left out and counted.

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

  // Adds a unit unless the question is empty (or both texts are) or the same pair came before. `remaining`: the
  // answers it still needs; negative for the tree's default.
  void Add(std::string_view question, std::string_view answer, int32_t remaining = -1);
  size_t unit_count() const { return tree_.units.size(); }
  // The finished tree; a unit added without its own count needs the tree's default.
  DeckTree Take();

 private:
  void Grow();

  DeckTree tree_;
  DroppedItems* dropped_;
  // An open-addressing table of (hash, entry + 1) over the units for finding repeats: no
  // allocation per entry, so the cost per entry stays flat as trees grow.
  std::vector<std::pair<size_t, size_t>> slots_;
};

// Trims spaces, tabs and line breaks at both ends.
std::string TrimText(std::string_view text);
// Whether `text` holds nothing but the spaces, tabs and line breaks TrimText takes off.
bool IsBlank(std::string_view text);

}  // namespace quibrel::decks
