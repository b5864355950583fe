#pragma once
// DBTeacher: the teaching front the trainer calls. It owns the records' store (KnowledgeStore:
// the trees, the selected tree's units, the lock and every write's transaction) and, beside
// it, the teaching state the worker reads: the study and review lists, the picker and the
// period. The answer rules live here: what an answer changes in the lists, and which records it
// rewrites in one write of the store.
//
// Teaching: StartTeaching builds study_list/review_list and the picker in the shared
// TeachingState and asks the worker factory (set by the application) for the worker; without a
// factory no worker runs (tools, tests). Every change of the lists takes the state's lock.
// StopTeaching ends the worker and empties the lists.
//
// The tree taught and the tree selected are two things: the Knowledge Manager may be open while
// a tree is taught (questions held meanwhile) and select, edit, reset or remove any tree,
// rebuilding unit_list each time. The worker reads only the teaching state's lists, never
// unit_list; the answers, the question and the progress go by taught_tree_id(). When the
// manager closes, FollowTaughtTree selects the taught tree again and rebuilds the lists from its
// records as they are now.
//
// The store's own verbs (selecting a tree, adding or deleting records, imports, exports, a
// restore) keep their names here and go straight to the store, so the trainer has one object to
// call. A store that cannot be written (a read-only disk) still teaches: answers change only
// the lists in memory.
//
// Threads: every operation runs on the main thread; only the worker reads the teaching state.
// Failures: the store's (see KnowledgeStore.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/KnowledgeStore.h"
#include "teaching/OrvelThread.h"
#include "teaching/TeachingFlags.h"
#include "teaching/TeachingState.h"

namespace quibrel {

// Told of this program's own changes to the store, on the main thread, once each is written.
class ChangeListener {
 public:
  virtual ~ChangeListener() = default;
  // One answer given here to `unit_id`: counted as an event of its own, so that answers given
  // elsewhere to the same unit count too.
  virtual void Answered(int32_t unit_id, bool right) = 0;
  // The units of `tree_id` all put back to its default count.
  virtual void UnitsReset(int32_t tree_id) = 0;
  // Any other write: an edit, an import, a removal, an answer taken back.
  virtual void Written() = 0;
};

class DBTeacher {
 public:
  // Makes the teaching worker for the given state; the returned thread is already running.
  using WorkerFactory = std::function<std::unique_ptr<OrvelThread>(std::shared_ptr<TeachingState>)>;
  using TreeSource = KnowledgeStore::TreeSource;

  // A unit stands in study_list once per outstanding answer, up to this many times, so that a
  // huge stored count cannot turn into a huge list; beyond it the weight saturates.
  static constexpr int32_t kMaxStudyWeight = KnowledgeStore::kMaxStudyWeight;
  static constexpr int64_t kMaxImportFileSize = KnowledgeStore::kMaxImportFileSize;

  // `period`: studying period in seconds. `flags`: the flags the teaching steers by. The rest
  // opens the store (see KnowledgeStore's constructor).
  DBTeacher(int32_t period, std::string program_folder, std::shared_ptr<TeachingFlags> flags,
            int lock_wait_ms = -1, StoreEnv& env = StoreEnv::Posix());
  ~DBTeacher();
  DBTeacher(const DBTeacher&) = delete;
  DBTeacher& operator=(const DBTeacher&) = delete;

  void SetWorkerFactory(WorkerFactory factory) { worker_factory_ = std::move(factory); }
  // `listener` (not owned; null for none) hears of every write from now on.
  void SetChangeListener(ChangeListener* listener);

  // Builds the teaching state from the current tree and unit_list and starts the worker.
  // Nothing happens when unit_list is empty.
  void StartTeaching();
  // Ends the worker (if any), empties both lists and clears current_unit_id.
  void StopTeaching();
  // The id of the tree being taught; -1 when none.
  int32_t taught_tree_id() const { return taught_tree_; }
  // The taught tree's record, or null when nothing is taught or the tree is gone.
  const KnowledgeTree* TaughtTree();
  // For a window that may have changed the selection or the records while teaching was held:
  // selects the taught tree again and rebuilds both lists and the picker from its units as
  // stored now, so that edits, removals and resets count. When the taught tree is gone, stops
  // teaching and returns false.
  bool FollowTaughtTree();
  // Whether `unit_id` stands in either teaching list: a unit the worker drew before a window
  // removed it is no longer taught, and is not asked.
  bool Taught(int32_t unit_id);
  // Ends the worker's current cycle at once and starts it over from its first step (Get
  // Question); nothing when no worker runs.
  void RestartWorker();
  // The answer rules for unit `unit_id` of the current tree.
  void AnswerCorrect(int32_t unit_id);
  void AnswerWrong(int32_t unit_id);
  // What one answer changes, taken just before it, so that the answer can be taken back: the
  // unit's and the current tree's records as stored, and both teaching lists.
  struct AnswerUndo {
    KnowledgeUnit unit;
    KnowledgeTree tree;
    VectorXP<int32_t> study_list;
    VectorXP<int32_t> review_list;
  };
  AnswerUndo BeforeAnswer(int32_t unit_id);
  // Puts back what `undo` holds: the records' stored bytes and the lists exactly as they were.
  // For the answer just given to the same tree; a record gone since raises as a missing one does.
  void TakeBackAnswer(const AnswerUndo& undo);

  int32_t period() const { return teaching_->period.load(); }
  void set_period(int32_t seconds) { teaching_->period.store(seconds); }
  const std::shared_ptr<TeachingState>& teaching_state() const { return teaching_; }
  bool worker_running() const { return worker_ != nullptr; }

  // The records' store's verbs as the trainer calls them (see KnowledgeStore.h).
  void SelectTree(int32_t tree_id) { store_.SelectTree(tree_id); }
  void ResetUnits();
  int32_t AddUnit(KnowledgeUnit& unit) { return store_.AddUnit(unit); }
  void DeleteUnit(int32_t unit_id) { store_.DeleteUnit(unit_id); }
  void DeleteTree(int32_t tree_id) { store_.DeleteTree(tree_id); }
  static bool UnitNameLess(const XObject& a, const XObject& b) { return KnowledgeStore::UnitNameLess(a, b); }
  int32_t ImportTree(const std::string& path) { return store_.ImportTree(path); }
  int32_t ImportParsedTree(const KnowledgeTreeFile& file) { return store_.ImportParsedTree(file); }
  std::vector<int32_t> ImportParsedTrees(const std::vector<KnowledgeTreeFile>& files) {
    return store_.ImportParsedTrees(files);
  }
  std::vector<int32_t> ImportTreeSources(const std::vector<TreeSource>& sources) {
    return store_.ImportTreeSources(sources);
  }
  void ExportTree(uint32_t position, const std::string& path) { store_.ExportTree(position, path); }
  std::vector<KnowledgeUnit> TreeUnits(uint32_t position) { return store_.TreeUnits(position); }
  TreeList& tree_list() { return store_.tree_list(); }
  UnitList& unit_list() { return store_.unit_list(); }
  XContainer& trees() { return store_.trees(); }
  XContainer& units() { return store_.units(); }
  int32_t current_tree() const { return store_.current_tree(); }
  uint32_t unreadable_units(int32_t tree_id) const { return store_.unreadable_units(tree_id); }
  const std::vector<int32_t>& skipped_trees() const { return store_.skipped_trees(); }
  bool read_only() const { return store_.read_only(); }
  bool Refresh() { return store_.Refresh(); }
  // The records' store itself, for the layers that write it as a whole (a merge from other
  // computers).
  KnowledgeStore& store() { return store_; }
  void ReplaceStore(const std::function<void()>& replace) { store_.ReplaceStore(replace); }

 private:
  void EndWorker();
  // Rebuilds study_list, review_list and the picker from the selected tree's unit_list.
  void FillTeachingLists();
  // What an answer to `unit_id` rewrites: the unit and the current tree.
  StoreTransaction::Changes AnswerChanges(int32_t unit_id);

  KnowledgeStore store_;
  std::shared_ptr<TeachingFlags> flags_;
  std::shared_ptr<TeachingState> teaching_;
  std::unique_ptr<OrvelThread> worker_;
  WorkerFactory worker_factory_;
  int32_t taught_tree_ = -1;
  ChangeListener* listener_ = nullptr;
  // An answer or a reset is being written: it is told as itself, not as a plain write.
  bool telling_own_kind_ = false;
};

}  // namespace quibrel
