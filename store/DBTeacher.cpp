#include "store/DBTeacher.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "store/AnswerRules.h"

namespace quibrel {

namespace {
// Marks a write that its listener hears of by its kind rather than as a plain write.
class KindOfWrite {
 public:
  explicit KindOfWrite(bool& telling) : telling_(telling), outer_(telling) { telling_ = true; }
  ~KindOfWrite() { telling_ = outer_; }
  KindOfWrite(const KindOfWrite&) = delete;
  KindOfWrite& operator=(const KindOfWrite&) = delete;

 private:
  bool& telling_;
  bool outer_;
};
}  // namespace

DBTeacher::DBTeacher(int32_t period, std::string program_folder, std::shared_ptr<TeachingFlags> flags,
                     int lock_wait_ms, StoreEnv& env)
    : store_(std::move(program_folder), lock_wait_ms, env),
      flags_(std::move(flags)),
      teaching_(std::make_shared<TeachingState>()) {
  teaching_->period.store(period);
}

DBTeacher::~DBTeacher() {
  try {
    EndWorker();
  } catch (...) {
  }
}

void DBTeacher::EndWorker() {
  if (!worker_) return;
  if (!worker_->NotRunning()) worker_->RequestStop();
  worker_.reset();
}

void DBTeacher::StartTeaching() {
  if (store_.unit_list().Empty()) return;
  // A worker teaching another tree ends before its lists are rebuilt under it.
  EndWorker();
  KnowledgeTree tree = store_.CurrentTree();
  uint64_t total = 0;
  for (uint32_t i = 0; i < store_.unit_list().Count(); ++i) {
    int32_t remaining = store_.unit_list()[i].remaining;
    if (remaining > 0) total += static_cast<uint64_t>(remaining);
  }
  tree.remaining_total = static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX));
  tree.remaining_percent = KnowledgeTree::PercentFor(static_cast<uint32_t>(tree.remaining_total),
                                                     tree.default_count, store_.unit_list().Count());
  {
    // Only the tree's totals, which no other computer is sent.
    KindOfWrite totals(telling_own_kind_);
    store_.Save(store_.tree_list(), tree);
  }
  taught_tree_ = tree.id;
  FillTeachingLists();
  if (worker_factory_) worker_ = worker_factory_(teaching_);
}

void DBTeacher::FillTeachingLists() {
  const UnitList& units = store_.unit_list();
  // Any stored share is taken as 0..100 %, so no value makes the other share overflow.
  const int32_t share = std::clamp(store_.CurrentTree().repeat_percent, 0, 100);
  std::lock_guard<std::mutex> lock(teaching_->lists_lock);
  teaching_->picker.SetOptions({{1, share}, {2, 100 - share}});
  teaching_->study_list.Resize(0);
  teaching_->review_list.Resize(0);
  for (uint32_t i = 0; i < units.Count(); ++i) {
    const KnowledgeUnit& unit = units[i];
    if (unit.remaining > 0) {
      teaching_->study_list.Insert(unit.id, static_cast<int32_t>(teaching_->study_list.Count()),
                                   static_cast<uint32_t>(std::min(unit.remaining, kMaxStudyWeight)));
    } else {
      teaching_->review_list.Append(unit.id);
    }
  }
}

const KnowledgeTree* DBTeacher::TaughtTree() {
  if (taught_tree_ < 0) return nullptr;
  TreeList& trees = store_.tree_list();
  for (uint32_t i = 0; i < trees.Count(); ++i)
    if (trees[i].id == taught_tree_) return &trees[i];
  return nullptr;
}

bool DBTeacher::FollowTaughtTree() {
  if (taught_tree_ < 0) return false;
  if (!TaughtTree()) {
    StopTeaching();
    return false;
  }
  // The same tree still selected has had every change made through its unit_list; selecting it
  // again would only drop the answers a read-only store keeps in memory.
  if (store_.current_tree() < 0 || store_.CurrentTree().id != taught_tree_) store_.SelectTree(taught_tree_);
  FillTeachingLists();
  return true;
}

bool DBTeacher::Taught(int32_t unit_id) {
  std::lock_guard<std::mutex> lock(teaching_->lists_lock);
  return teaching_->study_list.Find(unit_id) >= 0 || teaching_->review_list.Find(unit_id) >= 0;
}

void DBTeacher::RestartWorker() {
  if (worker_) worker_->Restart();
}

void DBTeacher::StopTeaching() {
  EndWorker();
  taught_tree_ = -1;
  {
    std::lock_guard<std::mutex> lock(teaching_->lists_lock);
    teaching_->study_list.Resize(0);
    teaching_->review_list.Resize(0);
  }
  flags_->set_current_unit_id(-1);
}

void DBTeacher::SetChangeListener(ChangeListener* listener) {
  listener_ = listener;
  if (!listener) return store_.SetWriteEnded(nullptr);
  store_.SetWriteEnded([this] {
    if (listener_ && !telling_own_kind_) listener_->Written();
  });
}

void DBTeacher::ResetUnits() {
  const int32_t tree_id = store_.current_tree() >= 0 ? store_.CurrentTree().id : -1;
  {
    KindOfWrite kind(telling_own_kind_);
    store_.ResetUnits();
  }
  if (listener_ && tree_id >= 0 && !store_.read_only()) listener_->UnitsReset(tree_id);
}

void DBTeacher::AnswerCorrect(int32_t unit_id) {
  if (store_.unit_list().ById(unit_id).remaining <= 0) return;
  bool written = false;
  KindOfWrite kind(telling_own_kind_);
  // The unit and its tree's totals go in together.
  store_.Write(AnswerChanges(unit_id), [&] {
    const int32_t default_count = store_.CurrentTree().default_count;
    KnowledgeUnit unit = store_.unit_list().ById(unit_id);
    if (unit.remaining <= 0) return false;
    unit.remaining = answer_rules::AfterRight(unit.remaining);
    store_.Save(store_.unit_list(), unit);
    {
      std::lock_guard<std::mutex> lock(teaching_->lists_lock);
      // An id missing from study_list (units edited while teaching ran) removes nothing, rather
      // than some other unit's first occurrence.
      int32_t at = teaching_->study_list.Find(unit_id);
      if (at >= 0) teaching_->study_list.Remove(1, at);
      if (unit.remaining == 0) teaching_->review_list.Append(unit_id);
    }
    KnowledgeTree tree = store_.CurrentTree();
    if (tree.remaining_total > 0) tree.remaining_total -= 1;
    tree.remaining_percent = KnowledgeTree::PercentFor(static_cast<uint32_t>(tree.remaining_total), default_count,
                                                       store_.unit_list().Count());
    store_.Save(store_.tree_list(), tree);
    written = true;
    return true;
  });
  if (written && listener_ && !store_.read_only()) listener_->Answered(unit_id, true);
}

void DBTeacher::AnswerWrong(int32_t unit_id) {
  store_.unit_list().ById(unit_id);  // an unknown unit fails before the lock is waited for
  KindOfWrite kind(telling_own_kind_);
  store_.Write(AnswerChanges(unit_id), [&] {
    const int32_t default_count = store_.CurrentTree().default_count;
    KnowledgeUnit unit = store_.unit_list().ById(unit_id);
    {
      std::lock_guard<std::mutex> lock(teaching_->lists_lock);
      VectorXP<int32_t>& study = teaching_->study_list;
      if (unit.remaining > 0) {
        int32_t at = study.Find(unit_id);
        // Not listed (edited while teaching ran): it joins the end, as a finished unit would.
        study.Insert(unit_id, at >= 0 ? at : static_cast<int32_t>(study.Count()), 1);
      } else {
        int32_t at = teaching_->review_list.Find(unit_id);
        if (at >= 0) teaching_->review_list.Remove(1, at);
        study.Append(unit_id);
      }
    }
    unit.remaining = answer_rules::AfterWrong(unit.remaining);
    store_.Save(store_.unit_list(), unit);
    KnowledgeTree tree = store_.CurrentTree();
    if (tree.remaining_total < INT32_MAX) tree.remaining_total += 1;
    tree.remaining_percent = KnowledgeTree::PercentFor(static_cast<uint32_t>(tree.remaining_total), default_count,
                                                       store_.unit_list().Count());
    store_.Save(store_.tree_list(), tree);
    return true;
  });
  if (listener_ && !store_.read_only()) listener_->Answered(unit_id, false);
}

StoreTransaction::Changes DBTeacher::AnswerChanges(int32_t unit_id) {
  StoreTransaction::Changes changes;
  changes.rewritten_units = {unit_id};
  changes.rewritten_trees = {store_.CurrentTree().id};
  return changes;
}

DBTeacher::AnswerUndo DBTeacher::BeforeAnswer(int32_t unit_id) {
  AnswerUndo undo{store_.unit_list().ById(unit_id), store_.CurrentTree(), {}, {}};
  std::lock_guard<std::mutex> lock(teaching_->lists_lock);
  undo.study_list = teaching_->study_list;
  undo.review_list = teaching_->review_list;
  return undo;
}

void DBTeacher::TakeBackAnswer(const AnswerUndo& undo) {
  store_.RestoreRecords(undo.unit, undo.tree);
  std::lock_guard<std::mutex> lock(teaching_->lists_lock);
  teaching_->study_list = undo.study_list;
  teaching_->review_list = undo.review_list;
}

}  // namespace quibrel
