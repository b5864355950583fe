#pragma once
// LocalRecords: the port through which the sync engine sees and changes this computer's store.
// StoreReplica implements it over a KnowledgeStore; tests put an in-memory one in its place.
//
// Only the fields that travel between computers appear here. A tree's list of units is its
// units' order; a unit names its tree by local id.

#include <cstdint>
#include <string>
#include <vector>

namespace quibrel {

struct LocalTree {
  int32_t id = 0;  // 0: to be made
  std::u16string name, description;
  int32_t default_count = 3;
  int32_t repeat_percent = 15;
  std::vector<int32_t> unit_ids;
};

struct LocalUnit {
  int32_t id = 0;  // 0: to be made
  int32_t tree_id = 0;
  std::u16string name, description;
  int32_t remaining = 0;
};

struct LocalSnapshot {
  std::vector<LocalTree> trees;
  std::vector<LocalUnit> units;
};

// What a merge writes: the trees whose fields or units change, each with its units in order
// (new ones with id 0), and the trees and units to delete.
struct MergeWrite {
  struct Tree {
    LocalTree tree;                // unit_ids ignored: `units` gives them
    std::vector<LocalUnit> units;  // tree_id ignored: the unit goes to this tree
  };
  std::vector<Tree> trees;
  std::vector<int32_t> removed_trees;
  std::vector<int32_t> removed_units;
  bool empty() const { return trees.empty() && removed_trees.empty() && removed_units.empty(); }
};

class LocalRecords {
 public:
  virtual ~LocalRecords() = default;
  virtual LocalSnapshot Read() = 0;
  // Writes all of `write` or nothing (throws then). Returns the ids given to the new records:
  // the new trees in the order of write.trees, then the new units in the order they appear in
  // write.trees' unit lists.
  virtual std::vector<int32_t> Apply(const MergeWrite& write) = 0;
  // Keeps a copy of the store before the first merge from a computer not merged before.
  virtual void Backup() = 0;
};

}  // namespace quibrel
