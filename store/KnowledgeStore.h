#pragma once
// KnowledgeStore: the trainer's records. It owns the tree and unit containers (the folders
// "knowledge/trees" and "knowledge/units" under the program folder), the list of all trees, the
// selected tree and the list of its units, the store's lock and every write's transaction.
//
// Construction mounts both stores (store codes when a folder is missing or unreadable) and
// loads every tree. A tree record that cannot be read is logged and skipped (see
// skipped_trees()), so one torn record never locks the user out of the rest.
//
// Other programs: the folder "knowledge" is one store with one lock (StoreLock). Loads hold it
// shared, every write exclusively, an import for the whole import. Before its first write
// this store checks the files as `check` does (CheckKnowledge: geometry, chains, id tables,
// free lists, name directories and links) and refuses a damaged store, changing nothing. The
// lock file's stamp lets a writer that finds every file as the last sound writer left it skip
// that check. When another program wrote since this one last looked, the trees are read again
// before the write, so a tree imported behind the trainer appears and no id is handed out
// twice. When another program put new files in the store's place (a repair or a restore, see
// StoreLock.h), every read and write under the lock first lets go of the replaced files and
// opens the new ones.
//
// Every write is all or nothing (StoreTransaction): an import, a new unit, an answer (the unit
// and its tree), a deletion, a reset, a new or edited record. A failed one is undone at once, a
// killed one by the next program that writes or loads the store. A write made of several
// records declares every record it rewrites or deletes up front; the write guard refuses any
// other, so nothing is written outside an undo record.
//
// Durability (what a power loss may not take once a write has reported success), in order:
//   1. the intent record is written whole to a temporary name, synced, renamed into place and
//      the folder synced, all before the first write it covers;
//   2. every store file written is synced (XFileSystem::Sync) before the write is reported
//      done, and before its intent record goes;
//   3. the intent record is removed and the folder synced before success is reported: a
//      record that a power loss brings back would cut back a finished change;
//   4. undoing (cutting files back, putting old clusters back) syncs each file before the
//      record goes, for the same reason;
//   5. a new store's files are made and their folder synced before anything is written in
//      them; the geometry file goes in whole through a synced rename.
// A write made of many records (resetting a tree, deleting a tree) syncs once, at its commit.
// The lock file's generation and stamp are never synced: a power loss ends every program that
// relied on them, and a lost stamp only makes the next writer check again.
//
// A store that cannot be written (a read-only disk) still loads: Save and Write then change
// only the lists in memory (read_only() tells the application, which says so), every other
// write is refused.
//
// Threads: main thread only. Failures: ErrorMessage for database and container messages
// (logged where the message is), ErrorCode for store codes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/KnowledgeTree.h"
#include "store/KnowledgeTreeFile.h"
#include "store/KnowledgeUnit.h"
#include "store/StoreEnv.h"
#include "store/StoreTransaction.h"
#include "store/XContainer.h"
#include "store/XObjectList.h"

namespace quibrel {

class StoreLock;
class ActiveChange;

class KnowledgeStore : private WriteGuard {
 public:
  // `program_folder` (with a trailing "/"), the data folder, holds "knowledge/trees" and
  // "knowledge/units". `lock_wait_ms`: how long to wait for another program's lock before
  // refusing ("The knowledge store is in use ..."); negative waits as long as it takes. Every
  // store file is reached through `env` (not owned; it outlives the store).
  KnowledgeStore(std::string program_folder, int lock_wait_ms = -1, StoreEnv& env = StoreEnv::Posix());
  ~KnowledgeStore();
  KnowledgeStore(const KnowledgeStore&) = delete;
  KnowledgeStore& operator=(const KnowledgeStore&) = delete;

  // Makes tree `tree_id` current and loads its units into unit_list in its order (missing or
  // unreadable units are skipped and counted in unreadable_units).
  void SelectTree(int32_t tree_id);
  // The current tree's record as listed; current_tree() must be >= 0.
  KnowledgeTree& CurrentTree();
  // Stores a changed record, or only the list's copy when the store cannot be written.
  void Save(XObjectList& list, XObject& record);
  // Runs `change`, which saves the records `changes` declares (through Save or the lists), as
  // one all-or-nothing write under the exclusive lock; on a store that cannot be written it
  // runs without a lock and Save keeps the records in memory. `change` returns false to write
  // nothing after all.
  void Write(const StoreTransaction::Changes& changes, const std::function<bool()>& change);
  // Puts the records' stored bytes back as `unit` and `tree` hold them, in one write (in memory
  // only on a store that cannot be written).
  void RestoreRecords(const KnowledgeUnit& unit, const KnowledgeTree& tree);
  // Every loaded unit back to the tree's default_count; the tree to exactly 100 %.
  void ResetUnits();
  // Stores the unit (its tree_id set), appends it to unit_list and its id to its tree. Returns
  // the new id.
  int32_t AddUnit(KnowledgeUnit& unit);
  // Deletes the unit and drops it from its tree's unit_ids.
  void DeleteUnit(int32_t unit_id);
  // Deletes the tree and every unit it lists.
  void DeleteTree(int32_t tree_id);
  // Inside a Write that declares it: deletes the tree's record only (its units are the
  // caller's), keeping the current tree by id, or none when it is this one.
  void RemoveTreeRecord(int32_t tree_id);
  // The unit name order: case-insensitive (Unicode), ties broken by the bytes.
  static bool UnitNameLess(const XObject& a, const XObject& b);

  // Adds the tree of a ".knw" file as a new tree; returns its id. The whole file is validated
  // first: an invalid file is refused ("Invalid knowledge tree file: ...", logged) and adds
  // nothing. Imported units are not added to unit_list (they belong to the new tree, not the
  // selected one).
  int32_t ImportTree(const std::string& path);
  // Adds an already read tree (of a ".knw" file or another program's deck) as a new tree, its
  // texts escaped as the pages store them; returns its id. Units in `file` order. All or nothing,
  // as ImportTree.
  int32_t ImportParsedTree(const KnowledgeTreeFile& file);
  // Adds the trees of one package as new trees, all or nothing together; returns their ids in
  // order.
  std::vector<int32_t> ImportParsedTrees(const std::vector<KnowledgeTreeFile>& files);
  // One tree to import whose units are made one at a time, so that a big deck is never held as
  // units all at once: `unit_at(i, unit)` sets unit i's name, description (as the pages store
  // them; any text still plain is escaped on the way in, which leaves escaped text as it is) and
  // remaining; `unit` is reused from one call to the next, and the units are asked for in order,
  // more than once. `tree` must outlive the import.
  struct TreeSource {
    const KnowledgeTree* tree = nullptr;
    uint32_t count = 0;
    std::function<void(uint32_t, KnowledgeUnit&)> unit_at;
  };
  // ImportParsedTrees over sources.
  std::vector<int32_t> ImportTreeSources(const std::vector<TreeSource>& sources);
  // Writes the tree at `position` in tree_list and its units to `path` with WriteFileAtomically:
  // whole to a temporary name, flushed, renamed and the folder flushed, so a failure never leaves
  // a partial file or clobbers an existing one; a symbolic link is written through to its target.
  void ExportTree(uint32_t position, const std::string& path);
  // Every unit the tree at `position` in tree_list lists, in its order, read under the store's
  // shared lock in one pass (XContainer::GetMany's failures for a missing or damaged unit).
  std::vector<KnowledgeUnit> TreeUnits(uint32_t position);

  TreeList& tree_list() { return *tree_list_; }
  UnitList& unit_list() { return *unit_list_; }
  XContainer& trees() { return *trees_; }
  XContainer& units() { return *units_; }
  // Position of the current tree in tree_list, -1 for none.
  int32_t current_tree() const { return current_tree_; }
  // How many of the units tree `tree_id` lists could not be read when it was last selected
  // (0 when it was not selected since the trees were read).
  uint32_t unreadable_units(int32_t tree_id) const {
    auto it = unreadable_units_.find(tree_id);
    return it == unreadable_units_.end() ? 0 : it->second;
  }
  // Trees the construction had to skip because their records could not be read.
  const std::vector<int32_t>& skipped_trees() const { return skipped_trees_; }
  // The store cannot be written: Save keeps records in memory only.
  bool read_only() const { return read_only_; }
  // Reads the trees again when another program wrote since this one last looked (or put new
  // files in the store's place); true when it did.
  bool Refresh();
  // Runs `replace`, which puts new files in the store's place (a restore), holding the store's
  // lock exclusively throughout (the wait limit's Busy message when another program keeps it),
  // then opens the files now in place and reads the trees again. replace's failure is passed on
  // after that, as the store may be replaced in part.
  void ReplaceStore(const std::function<void()>& replace);
  // Called on the main thread after each outermost write of this program that ended without an
  // error, so that others can learn of it (the sync sends it on); nothing when empty.
  void SetWriteEnded(std::function<void()> ended) { write_ended_ = std::move(ended); }

  // The largest import file read: a larger one could not fit in a store anyway.
  static constexpr int64_t kMaxImportFileSize = int64_t{512} << 20;
  // A unit's answers count at most this many times in a tree's totals and in teaching, so that
  // a huge stored count cannot turn into a huge list; an import keeps default counts within it.
  static constexpr int32_t kMaxStudyWeight = 10000;

 private:
  friend class WriteHold;
  friend class ReadHold;
  friend class ActiveChange;
  friend class AtomicWrite;
  // The device and inode of a file or folder (zeros when it is missing).
  struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
  };
  // What the store's paths name now: the knowledge folder, both store folders, their files and
  // lock files. One stat each.
  std::vector<FileIdentity> StoreIdentity() const;
  // Under the lock, before the first read or write: when the paths no longer name the files
  // held open, opens the ones there now and reads the trees again (keeping the current tree
  // by id when it is still there). true when it did.
  bool FollowReplacedStore();
  void BeginWrite() override;
  void BeforeChange(XContainer& container, Change change, int32_t id) override;
  void CommitWrite() override;
  void EndWrite() noexcept override;
  // Under the exclusive lock: undoes an unfinished change that a pending intent record names
  // (an earlier version's new unit that reads back whole is completed instead).
  void RollBackIntent();
  // After a change was undone: the trees and the current tree's units as stored.
  void ReloadAfterUndo();

  // Reads the trees again, keeping the records that stay where they are.
  void ReloadTrees();
  void CheckBeforeWriting();
  // The files as they are now (StoreLock::FilesStamp).
  std::string StoreStamp() const;
  bool Busy(StoreLock& lock, bool exclusive);
  // Makes every write of both stores durable (code 21 when the disk refuses).
  void SyncStores();

  StoreEnv& env_;
  std::unique_ptr<XContainer> trees_;
  std::unique_ptr<XContainer> units_;
  std::unique_ptr<TreeList> tree_list_;
  std::unique_ptr<UnitList> unit_list_;
  int32_t current_tree_ = -1;
  std::vector<int32_t> skipped_trees_;
  std::map<int32_t, uint32_t> unreadable_units_;
  std::string knowledge_;
  std::unique_ptr<StoreLock> lock_;
  int lock_wait_ms_ = -1;
  int write_depth_ = 0;
  uint64_t seen_generation_ = 0;
  // What the store's paths named when the files held open were opened.
  std::vector<FileIdentity> identity_;
  // The unit list holds the current tree's units as stored (or as this program has written them).
  bool units_current_ = false;
  bool checked_ = false;
  // The change under way: one of several writes (ActiveChange), or the one of a single write.
  StoreTransaction* change_ = nullptr;
  std::unique_ptr<ActiveChange> lone_;
  bool read_only_ = false;
  std::function<void()> write_ended_;
};

}  // namespace quibrel
