#pragma once
// DBTeacher: the trainer's knowledge database. It owns the tree and unit containers (the
// folders "knowledge/trees" and "knowledge/units" under the program folder), the list of all
// trees, the list of the selected tree's units, and the teaching state the worker reads.
//
// Construction mounts both stores (store codes when a folder is missing or unreadable) and
// loads every tree. A tree record that cannot be read is logged and skipped (see
// skipped_trees()), so one torn record never locks the user out of the rest.
//
// Teaching: StartTeaching builds study_list/review_list and the picker in the shared
// TeachingState and asks the worker factory (set by the application) for the worker; without a
// factory no worker runs (tools, tests). Every change of the lists takes the state's lock.
// StopTeaching ends the worker and empties the lists.
//
// Threads: every operation runs on the main thread; only the worker reads the teaching state.
// Failures: ErrorMessage for database and container messages (logged where the message is),
// ErrorCode for store codes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/KnowledgeTree.h"
#include "store/KnowledgeTreeFile.h"
#include "store/KnowledgeUnit.h"
#include "store/XContainer.h"
#include "store/XObjectList.h"
#include "teaching/OrvelThread.h"
#include "teaching/TeachingFlags.h"
#include "teaching/TeachingState.h"

namespace quibrel {

class DBTeacher {
 public:
  // Makes the teaching worker for the given state; the returned thread is already running.
  using WorkerFactory = std::function<std::unique_ptr<OrvelThread>(std::shared_ptr<TeachingState>)>;

  // A unit stands in study_list once per outstanding answer, up to this many times, so that a
  // huge stored count cannot turn into a huge list; beyond it the weight saturates.
  static constexpr int32_t kMaxStudyWeight = 10000;

  // `period`: studying period in seconds. `program_folder` (with a trailing "/"), the data folder,
  // holds "knowledge/trees" and "knowledge/units"; Folders().data when empty.
  explicit DBTeacher(int32_t period, std::string program_folder = {},
                     std::shared_ptr<TeachingFlags> flags = TeachingFlags::Process());
  ~DBTeacher();
  DBTeacher(const DBTeacher&) = delete;
  DBTeacher& operator=(const DBTeacher&) = delete;

  void SetWorkerFactory(WorkerFactory factory) { worker_factory_ = std::move(factory); }

  // Makes tree `tree_id` current and loads its units into unit_list in its order (missing or
  // unreadable units are skipped).
  void SelectTree(int32_t tree_id);
  // Builds the teaching state from the current tree and unit_list and starts the worker.
  // Nothing happens when unit_list is empty.
  void StartTeaching();
  // Ends the worker (if any), empties both lists and clears current_unit_id.
  void StopTeaching();
  // The answer rules for unit `unit_id` of the current tree.
  void AnswerCorrect(int32_t unit_id);
  void AnswerWrong(int32_t unit_id);
  // Every loaded unit back to the tree's default_count; the tree to exactly 100 %.
  void ResetUnits();
  // Stores the unit (its tree_id set), appends it to unit_list and its id to its tree. Returns
  // the new id.
  int32_t AddUnit(KnowledgeUnit& unit);
  // Deletes the unit and drops it from its tree's unit_ids.
  void DeleteUnit(int32_t unit_id);
  // Deletes the tree and every unit it lists.
  void DeleteTree(int32_t tree_id);
  // The unit name order: case-insensitive (Unicode), ties broken by the bytes.
  static bool UnitNameLess(const XObject& a, const XObject& b);

  // Adds the tree of a ".knw" file as a new tree; returns its id. The whole file is validated
  // first: an invalid file is refused ("Invalid knowledge tree file: ...", logged) and adds
  // nothing. Imported units are not added to unit_list (they belong to the new tree, not the
  // selected one).
  int32_t ImportTree(const std::string& path);
  // Adds an already read tree (of a ".knw" file or another program's deck) as a new tree, its
  // texts escaped as the pages store them; returns its id. Units in `file` order.
  int32_t ImportParsedTree(const KnowledgeTreeFile& file);
  // Writes the tree at `position` in tree_list and its units to `path`. The file is written
  // whole to a temporary name first and then renamed, so a failure never leaves a partial file
  // or clobbers an existing one.
  void ExportTree(uint32_t position, const std::string& path);

  TreeList& tree_list() { return *tree_list_; }
  UnitList& unit_list() { return *unit_list_; }
  XContainer& trees() { return *trees_; }
  XContainer& units() { return *units_; }
  // Position of the current tree in tree_list, -1 for none.
  int32_t current_tree() const { return current_tree_; }
  int32_t period() const { return teaching_->period.load(); }
  void set_period(int32_t seconds) { teaching_->period.store(seconds); }
  const std::shared_ptr<TeachingState>& teaching_state() const { return teaching_; }
  bool worker_running() const { return worker_ != nullptr; }
  // Trees the construction had to skip because their records could not be read.
  const std::vector<int32_t>& skipped_trees() const { return skipped_trees_; }

 private:
  KnowledgeTree& CurrentTree();
  void EndWorker();

  std::shared_ptr<TeachingFlags> flags_;
  std::shared_ptr<TeachingState> teaching_;
  std::unique_ptr<OrvelThread> worker_;
  WorkerFactory worker_factory_;
  std::unique_ptr<XContainer> trees_;
  std::unique_ptr<XContainer> units_;
  std::unique_ptr<TreeList> tree_list_;
  std::unique_ptr<UnitList> unit_list_;
  int32_t current_tree_ = -1;
  std::vector<int32_t> skipped_trees_;
};

}  // namespace quibrel
