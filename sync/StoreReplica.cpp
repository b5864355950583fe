/*
 * Translates between this computer's knowledge store and the sync layer's plain records. Read
 * refreshes the store and flattens each tree, and the units listed under it, into a LocalSnapshot
 * in store order. Apply carries out a MergeWrite inside one store Write. Records that already have
 * an id are declared before the write, and records with id 0 are created. It returns the ids
 * handed out: new trees first, then new units, each in the order the write lists them. Backup asks
 * StoreBackups for a copy of the knowledge folder, stamped with the current time.
 */
#include "sync/StoreReplica.h"

#include <ctime>
#include <set>
#include <stdexcept>

#include "store/StoreBackups.h"

namespace quibrel {

LocalSnapshot StoreReplica::Read() {
  store_.Refresh();
  LocalSnapshot snapshot;
  for (uint32_t i = 0; i < store_.tree_list().Count(); ++i) {
    const KnowledgeTree& t = store_.tree_list()[i];
    LocalTree tree;
    tree.id = t.id;
    tree.name = t.name;
    tree.description = t.description;
    tree.default_count = t.default_count;
    tree.repeat_percent = t.repeat_percent;
    // Only the first Count() entries of the tree's id list are copied.
    tree.unit_ids.assign(t.unit_ids.begin(), t.unit_ids.begin() + t.unit_ids.Count());
    snapshot.trees.push_back(std::move(tree));
    for (const KnowledgeUnit& u : store_.TreeUnits(i)) {
      LocalUnit unit;
      unit.id = u.id;
      // A unit takes the id of the tree it was listed under, not its own stored tree_id.
      unit.tree_id = snapshot.trees.back().id;
      unit.name = u.name;
      unit.description = u.description;
      unit.remaining = u.remaining;
      snapshot.units.push_back(std::move(unit));
    }
  }
  return snapshot;
}

std::vector<int32_t> StoreReplica::Apply(const MergeWrite& write) {
  if (store_.read_only()) throw std::runtime_error("the knowledge store cannot be written");
  StoreTransaction::Changes changes;
  for (const MergeWrite::Tree& t : write.trees) {
    // Only records that already exist are declared as rewritten. Records with id 0 get their ids
    // inside the write.
    if (t.tree.id != 0) changes.rewritten_trees.push_back(t.tree.id);
    for (const LocalUnit& u : t.units)
      if (u.id != 0) changes.rewritten_units.push_back(u.id);
  }
  changes.deleted_trees = write.removed_trees;
  changes.deleted_units = write.removed_units;
  // The selected tree's id is remembered before the write, or 0 when none is selected, so it can
  // be selected again afterwards.
  const int32_t current = store_.current_tree() >= 0 ? store_.CurrentTree().id : 0;
  std::vector<int32_t> new_trees, new_units;
  store_.Write(changes, [&] {
    std::vector<int32_t> tree_ids;
    // The first pass gives every listed tree an id, so units can point at it. tree_ids runs
    // parallel to write.trees: an existing id is kept, and a new tree's id comes from Add.
    for (const MergeWrite::Tree& t : write.trees) {
      if (t.tree.id != 0) {
        tree_ids.push_back(t.tree.id);
        continue;
      }
      KnowledgeTree tree;
      tree.name = t.tree.name;
      tree.description = t.tree.description;
      tree.default_count = t.tree.default_count;
      tree.repeat_percent = t.tree.repeat_percent;
      tree_ids.push_back(store_.tree_list().Add(tree));
      new_trees.push_back(tree_ids.back());
    }
    // With a tree selected, units in the shown list are updated through unit_list instead of
    // units(), so the displayed copies change too.
    std::set<int32_t> listed;
    if (current != 0) {
      const VectorXP<int32_t> ids = store_.unit_list().Ids();
      listed.insert(ids.begin(), ids.begin() + ids.Count());
    }
    for (size_t i = 0; i < write.trees.size(); ++i) {
      const MergeWrite::Tree& t = write.trees[i];
      KnowledgeTree tree = store_.tree_list().ById(tree_ids[i]);
      tree.name = t.tree.name;
      tree.description = t.tree.description;
      tree.default_count = t.tree.default_count;
      tree.repeat_percent = t.tree.repeat_percent;
      // The unit order is rebuilt from the write's order, so units that the write leaves out drop
      // off the tree.
      tree.unit_ids.Resize(0);
      uint32_t outstanding = 0;
      for (const LocalUnit& u : t.units) {
        KnowledgeUnit unit;
        // An existing unit starts from its stored record, so fields that LocalUnit does not carry
        // are kept.
        if (u.id != 0) store_.units().GetById(u.id, unit);
        unit.tree_id = tree.id;
        unit.name = u.name;
        unit.description = u.description;
        unit.remaining = u.remaining;
        // Only positive counts add up. For example, remaining 3, -1 and 2 give 5.
        if (u.remaining > 0) outstanding += static_cast<uint32_t>(u.remaining);
        if (u.id == 0) {
          new_units.push_back(store_.units().Create(unit));
        } else if (listed.count(u.id)) {
          store_.unit_list().Update(unit);  // the shown copy too
        } else {
          store_.units().Update(unit);
        }
        tree.unit_ids.Append(unit.id);
      }
      tree.remaining_percent = KnowledgeTree::PercentFor(outstanding, tree.default_count, tree.unit_ids.Count());
      store_.tree_list().Update(tree);
    }
    // Deletions run after every rewrite in the same write, so a unit moved out of a removed tree
    // is already placed elsewhere.
    for (int32_t id : write.removed_units) store_.units().Delete(id);
    for (int32_t id : write.removed_trees) store_.RemoveTreeRecord(id);
    return true;
  });
  // The current tree's unit list as now stored.
  for (uint32_t i = 0; i < store_.tree_list().Count(); ++i)
    if (current != 0 && store_.tree_list()[i].id == current) store_.SelectTree(current);
  // Sync pairs these ids with the merge's new global ids in exactly this order: trees first, then
  // units.
  new_trees.insert(new_trees.end(), new_units.begin(), new_units.end());
  return new_trees;
}

void StoreReplica::Backup() {
  // std::time gives seconds, and TakeIfChanged receives them as the stamp.
  StoreBackups(program_folder_ + "knowledge", env_).TakeIfChanged(std::time(nullptr));
}

}  // namespace quibrel
