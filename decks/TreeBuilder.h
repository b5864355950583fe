#pragma once
// Collects one tree's units from a reader: plain question and answer texts in file order, with
// empty entries and repeats within the tree left out and counted.

#include <string>
#include <unordered_set>

#include "decks/DeckImport.h"

namespace quibrel::decks {

class TreeBuilder {
 public:
  // `dropped` must outlive the builder; it receives the counts.
  TreeBuilder(std::string name, DroppedItems* dropped);

  // Adds a unit unless both texts are empty or the same pair came before.
  void Add(const std::string& question, const std::string& answer);
  size_t unit_count() const { return file_.units.size(); }
  // The finished tree; every unit still needs the tree's default count of answers.
  KnowledgeTreeFile Take();

 private:
  KnowledgeTreeFile file_;
  DroppedItems* dropped_;
  std::unordered_set<std::string> seen_;
};

// Trims spaces, tabs and line breaks at both ends.
std::string TrimText(std::string_view text);

}  // namespace quibrel::decks
