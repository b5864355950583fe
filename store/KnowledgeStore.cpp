#include "store/KnowledgeStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <algorithm>
#include <optional>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/Refusal.h"
#include "base/SourceIds.h"
#include "base/TextConversion.h"
#include "base/TextMatching.h"
#include "store/ExportTarget.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreCheck.h"
#include "store/StoreCodec.h"
#include "store/StoreFormat.h"
#include "store/StoreLock.h"
#include "store/StoreTransaction.h"

namespace quibrel {

namespace {

enum : uint32_t {
  kLineBusy = 80,
  kLineDamaged = 90,
  kLineReadOnly = 95,
  kLineIntent = 100,
  kLineUncovered = 103,
  kLineReplaced = 105,
  kLineTooBig = 455,
  kLineUnitNotInTree = 236,
  kLineImportOpen = 451,
  kLineImportInvalid = 460,
  kLineExportOpen = 492,
  kLineExportWrite = 500,
};

constexpr char kCannotOpen[] = "Can't open indicated file";
constexpr char kLockIsLink[] =
    "The knowledge store's lock file is a symbolic link, not a file; nothing was changed. Run \"quibrel-store "
    "repair\" to replace it";
constexpr char kReadOnly[] = "The knowledge store cannot be written (read-only); nothing was changed";

// Bytes a unit takes in its container entry (the layouts in XObject.h and KnowledgeUnit.h):
// id, key length, key, created, modified; tree id, two texts (length + UTF-16), remaining.
int64_t EntrySize(const KnowledgeUnit& unit) {
  return 16 + static_cast<int64_t>(unit.key.size()) + 16 +
         2 * static_cast<int64_t>(unit.name.size() + unit.description.size());
}

}  // namespace

// Holds the store's lock shared for a load, unless this program already holds it, on the files
// that are the store's now.
class ReadHold {
 public:
  explicit ReadHold(KnowledgeStore& db) : db_(db) {
    if (db_.lock_->held()) return;
    if (!db_.lock_->Acquire(StoreLock::Kind::kShared, db_.lock_wait_ms_)) db_.Busy(*db_.lock_, false);
    taken_ = true;
    try {
      followed_ = db_.FollowReplacedStore();
    } catch (...) {
      db_.lock_->Release();
      throw;
    }
  }
  ~ReadHold() {
    if (taken_) db_.lock_->Release();
  }
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;
  // The store had been replaced and was opened again.
  bool followed() const { return followed_; }

 private:
  KnowledgeStore& db_;
  bool taken_ = false;
  bool followed_ = false;
};

// Holds the store's lock exclusively (through the write guard) for a scope.
class WriteHold {
 public:
  explicit WriteHold(KnowledgeStore& db) : db_(db) { db_.BeginWrite(); }
  ~WriteHold() { db_.EndWrite(); }
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

 private:
  KnowledgeStore& db_;
};

// A StoreTransaction that the database's write guard knows of: writes inside it are checked
// against what it declared instead of starting a change of their own.
class ActiveChange {
 public:
  ActiveChange(KnowledgeStore& db, const StoreTransaction::Changes& changes, const int64_t* lengths = nullptr)
      : db_(db),
        change_(db.env_, db.knowledge_, db.trees_->store(), db.units_->store(), changes,
                [&db] { db.ReloadAfterUndo(); }, lengths),
        outer_(db.change_) {
    db_.change_ = &change_;
  }
  ~ActiveChange() { db_.change_ = outer_; }
  ActiveChange(const ActiveChange&) = delete;
  ActiveChange& operator=(const ActiveChange&) = delete;
  void Commit() { change_.Commit(); }

 private:
  KnowledgeStore& db_;
  StoreTransaction change_;
  StoreTransaction* outer_;
};

// Several writes as one change under the exclusive lock, or, on a store that cannot be
// written, nothing (the writes then change only the lists, see Save).
class AtomicWrite {
 public:
  AtomicWrite(KnowledgeStore& db, const StoreTransaction::Changes& changes) {
    if (db.read_only_) return;
    hold_.emplace(db);
    change_.emplace(db, changes);
  }
  void Commit() {
    if (change_) change_->Commit();
  }

 private:
  std::optional<WriteHold> hold_;
  std::optional<ActiveChange> change_;
};

namespace {
// Whether `list` holds exactly the records `ids` names, in that order.
bool ListsInOrder(const XObjectList& list, const VectorXP<int32_t>& ids) {
  if (list.Count() != ids.Count()) return false;
  for (uint32_t i = 0; i < ids.Count(); ++i)
    if (list.At(i).id != ids.At(i)) return false;
  return true;
}

}  // namespace

KnowledgeStore::KnowledgeStore(std::string program_folder, int lock_wait_ms, StoreEnv& env)
    : env_(env), lock_wait_ms_(lock_wait_ms) {
  if (!program_folder.empty() && program_folder.back() != '/') program_folder += '/';
  knowledge_ = program_folder + "knowledge";
  lock_ = std::make_unique<StoreLock>(knowledge_, env_);
  // A first use makes files, and an import killed before this start is undone: both write, so
  // they take the lock exclusively; an ordinary start only reads.
  const bool writes = env_.SizeOf(knowledge_ + "/units/" + store_format::kGeometryFile) < store_format::kGeometrySize ||
                      env_.SizeOf(knowledge_ + "/trees/" + store_format::kGeometryFile) < store_format::kGeometrySize ||
                      env_.Exists(knowledge_ + "/" + store_format::kIntentFile);
  if (!lock_->Acquire(writes ? StoreLock::Kind::kExclusive : StoreLock::Kind::kShared, lock_wait_ms_))
    Busy(*lock_, writes);
  try {
    trees_ = std::make_unique<XContainer>(knowledge_ + "/trees", store_format::kKnowledgeClusterSize, env_);
    trees_->SetFactory([] { return std::make_unique<KnowledgeTree>(); });
    units_ = std::make_unique<XContainer>(knowledge_ + "/units", store_format::kKnowledgeClusterSize, env_);
    units_->SetFactory([] { return std::make_unique<KnowledgeUnit>(); });
    read_only_ = !lock_->writable() || trees_->store().read_only() || units_->store().read_only();
    trees_->SetWriteGuard(this);
    units_->SetWriteGuard(this);
    unit_list_ = std::make_unique<UnitList>(*units_);
    tree_list_ = std::make_unique<TreeList>(*trees_);
    if (writes && !read_only_) {
      ++write_depth_;  // the undo's own writes need no second lock
      try {
        RollBackIntent();
      } catch (...) {
        --write_depth_;
        throw;
      }
      --write_depth_;
    }
    trees_->LoadAll(*tree_list_);
    skipped_trees_ = trees_->skipped();
    seen_generation_ = lock_->Generation();
    identity_ = StoreIdentity();
  } catch (...) {
    lock_->Release();
    throw;
  }
  lock_->Release();
}

bool KnowledgeStore::Busy(StoreLock& lock, bool exclusive) {
  const std::string message = std::string("The knowledge store is in use by another program (") +
                              (exclusive ? "reading or writing" : "writing") +
                              "); try again when it has finished: " + lock.path();
  RaiseRefusal(source::kDBTeacher, kLineBusy, Refusal::Kind::kBusy, message);
}

void KnowledgeStore::BeginWrite() {
  if (write_depth_++ > 0) return;
  try {
    if (read_only_) {
      struct stat lock {};
      if (::lstat((knowledge_ + "/" + store_format::kStoreLockFile).c_str(), &lock) == 0 && S_ISLNK(lock.st_mode))
        RaiseRefusal(source::kDBTeacher, kLineReadOnly, Refusal::Kind::kLockIsLink, std::string(kLockIsLink) + ": " + knowledge_);
      RaiseRefusal(source::kDBTeacher, kLineReadOnly, Refusal::Kind::kReadOnly, std::string(kReadOnly) + ": " + knowledge_);
    }
    if (!lock_->Acquire(StoreLock::Kind::kExclusive, lock_wait_ms_)) Busy(*lock_, true);
    FollowReplacedStore();
    RollBackIntent();
    const uint64_t generation = lock_->Generation();
    if (generation != seen_generation_) {
      ReloadTrees();
      checked_ = false;
    }
    if (!checked_) {
      // What the last sound writer stamped, unchanged since, needs no second look.
      if (lock_->Stamp() != StoreStamp()) CheckBeforeWriting();
      checked_ = true;
    }
    lock_->Bump();
    seen_generation_ = generation + 1;
  } catch (...) {
    write_depth_ = 0;
    lock_->Release();
    throw;
  }
}

void KnowledgeStore::BeforeChange(XContainer& container, Change change, int32_t id) {
  if (read_only_) return;
  const int store = &container == units_.get() ? 1 : 0;
  if (change_ != nullptr) {
    if (change == Change::kCreate || change_->Covers(store, id)) return;
  } else if (write_depth_ == 1 && (change != Change::kDelete || id > 0)) {
    // A single write spans several writes of the files (a grown record links new clusters, a
    // deletion frees its clusters and lists its id); a failure or a power loss between them
    // would leave a record that is neither the old nor the new one.
    StoreTransaction::Changes changes;
    if (change == Change::kRewrite) (store == 1 ? changes.rewritten_units : changes.rewritten_trees).push_back(id);
    if (change == Change::kDelete) (store == 1 ? changes.deleted_units : changes.deleted_trees).push_back(id);
    lone_ = std::make_unique<ActiveChange>(*this, changes);
    return;
  }
  RaiseMessage(source::kDBTeacher, kLineUncovered,
               std::string("Internal error: record ") + std::to_string(id) + " of the " + (store == 1 ? "units" : "trees") +
                   " would change outside the undo record of its change; nothing was changed");
}

void KnowledgeStore::CommitWrite() {
  // A write is durable before it is reported done: an answer the trainer has taken must survive
  // a power loss. Inside a larger change, that change's end makes it durable.
  if (write_depth_ != 1) return;
  if (lone_) {
    lone_->Commit();
    lone_.reset();
  } else {
    SyncStores();
  }
}

void KnowledgeStore::EndWrite() noexcept {
  if (write_depth_ > 0 && --write_depth_ == 0) {
    // A single write that did not commit is undone here, before the lock goes.
    lone_.reset();

    // A write that ended in an error leaves no stamp, so the next writer checks again.
    if (std::uncaught_exceptions() == 0 && checked_) {
      try {
        lock_->SetStamp(StoreStamp());
      } catch (...) {
      }
    }
    lock_->Release();
    if (write_ended_ && std::uncaught_exceptions() == 0) {
      try {
        write_ended_();
      } catch (...) {
        // Only a notice: the write itself is done.
      }
    }
  }
}

std::string KnowledgeStore::StoreStamp() const { return lock_->FilesStamp(); }

std::vector<KnowledgeStore::FileIdentity> KnowledgeStore::StoreIdentity() const {
  std::vector<FileIdentity> identity;
  auto add = [&](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) st = {};
    identity.push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  };
  add(knowledge_);
  for (const XContainer* container : {trees_.get(), units_.get()}) {
    const std::string& folder = container->path();
    add(folder);
    add(folder + store_format::kLockSuffix);
    for (const char* file : {store_format::kGeometryFile, store_format::kClusterFile, store_format::kNameDirectoryFile,
                             store_format::kIdTableFile, store_format::kDeletedIdsFile})
      add(folder + "/" + file);
    for (int type = 0; type <= store_format::kKnowledgeHighestType; ++type)
      add(folder + "/" + store_format::kFreeListPrefix + std::to_string(type));
  }
  return identity;
}

bool KnowledgeStore::FollowReplacedStore() {
  std::vector<FileIdentity> now = StoreIdentity();
  if (now == identity_) return false;
  // A repair or a restore put new folders in place by rename: whatever is written through the
  // old descriptors would go into files nobody will ever read again.
  trees_->Remount();
  units_->Remount();
  identity_ = StoreIdentity();
  checked_ = false;
  ReloadTrees();
  // The units kept in memory are the replaced store's; the next answer starts from the live ones.
  if (current_tree_ >= 0) {
    units_->LoadIds(*unit_list_, CurrentTree().unit_ids);
    units_current_ = true;
  }
  seen_generation_ = lock_->Generation();
  LogErrorOrStderr(source::kDBTeacher, kLineReplaced,
                   "The knowledge store was replaced by another program; its new files were opened: " + knowledge_);
  return true;
}

void KnowledgeStore::ReplaceStore(const std::function<void()>& replace) {
  if (!lock_->Acquire(StoreLock::Kind::kExclusive, lock_wait_ms_)) Busy(*lock_, true);
  std::exception_ptr failure;
  try {
    // Raised before the first file changes, so every other program reads the trees again.
    lock_->Bump();
    replace();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    FollowReplacedStore();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  lock_->Release();
  if (failure) std::rethrow_exception(failure);
}

void KnowledgeStore::RollBackIntent() {
  const StoreTransaction::Pending pending = StoreTransaction::Read(env_, knowledge_);
  if (!pending.present) return;
  if (pending.valid && pending.legacy_tree != 0 && units_) {
    // Earlier versions rewrote the tree of a new unit in place, which no length can cut back:
    // an added unit that reads back whole is kept and its tree made to list it.
    const int32_t tree_id = pending.legacy_tree;
    const int64_t unit_id = pending.lengths[4] / store_format::kSlotSize + 1;
    KnowledgeUnit unit;
    KnowledgeTree tree;
    bool finished = false;
    try {
      units_->GetById(static_cast<int32_t>(unit_id), unit);
      trees_->GetById(tree_id, tree);
      finished = unit.tree_id == tree_id;
    } catch (const std::exception&) {
    }
    if (finished) {
      bool listed = false;
      for (int32_t id : tree.unit_ids) listed = listed || id == unit.id;
      // Under a record of our own with the earlier one's lengths, which replaces it: a kill
      // while the tree is rewritten undoes the new unit whole.
      StoreTransaction::Changes changes;
      changes.rewritten_trees = {tree_id};
      ActiveChange change(*this, changes, pending.lengths);
      if (!listed) {
        tree.unit_ids.Append(unit.id);
        trees_->Update(tree);
      }
      change.Commit();
      LogErrorOrStderr(source::kDBTeacher, kLineIntent, "An unfinished new unit was completed: " + knowledge_);
      if (tree_list_) ReloadTrees();
      return;
    }
  }
  StoreTransaction::Undo(env_, knowledge_, pending);
  if (tree_list_) ReloadTrees();
}

void KnowledgeStore::ReloadAfterUndo() {
  ReloadTrees();
  if (current_tree_ >= 0) {
    units_->LoadIds(*unit_list_, CurrentTree().unit_ids);
    units_current_ = true;
  }
}

void KnowledgeStore::SyncStores() {
  trees_->store().Sync();
  units_->store().Sync();
}

void KnowledgeStore::ReloadTrees() {
  const int32_t current_id = current_tree_ >= 0 ? CurrentTree().id : 0;
  VectorXP<int32_t> current_units;
  if (current_id != 0) current_units = CurrentTree().unit_ids;
  TreeList fresh(*trees_);
  trees_->LoadAll(fresh);
  skipped_trees_ = trees_->skipped();
  tree_list_->Merge(fresh);
  current_tree_ = -1;
  for (uint32_t i = 0; i < tree_list_->Count(); ++i)
    if ((*tree_list_)[i].id == current_id) current_tree_ = static_cast<int32_t>(i);
  if (current_tree_ < 0) {
    unit_list_->Clear();
    units_current_ = false;
    return;
  }
  const VectorXP<int32_t>& ids = CurrentTree().unit_ids;
  bool same = ids.Count() == current_units.Count();
  for (uint32_t i = 0; same && i < ids.Count(); ++i) same = ids.At(i) == current_units.At(i);
  // Kept units may have been changed by the other program: the next selection reads them again.
  units_current_ = !same;
  if (!same) units_->LoadIds(*unit_list_, ids);
}

bool KnowledgeStore::Refresh() {
  ReadHold hold(*this);
  if (hold.followed()) return true;
  if (lock_->Generation() == seen_generation_) return false;
  ReloadTrees();
  seen_generation_ = lock_->Generation();
  checked_ = false;
  return true;
}

void KnowledgeStore::CheckBeforeWriting() {
  // Everything check names, geometry and links included: a store another reader calls damaged
  // is not written into.
  std::vector<std::string> problems = CheckKnowledge(knowledge_.substr(0, knowledge_.size() - std::strlen("knowledge")));
  // Ids are handed out past the end of the id table: one a tree already lists would be given
  // a second unit.
  const int32_t last = units_->store().LastId();
  for (uint32_t i = 0; i < tree_list_->Count() && problems.empty(); ++i)
    for (int32_t id : (*tree_list_)[i].unit_ids)
      if (id > last) {
        problems.push_back("units: tree " + std::to_string((*tree_list_)[i].id) + " lists unit " + std::to_string(id) +
                           " past the end of the id table (" + std::to_string(last) + " ids)");
        break;
      }
  if (problems.empty()) return;
  std::string message = "The knowledge store is damaged (" + problems.front();
  if (problems.size() > 1) message += "; " + std::to_string(problems.size() - 1) + " more";
  message += "); nothing was changed. Run \"quibrel-store repair\" to mend it: " + knowledge_;
  RaiseRefusal(source::kDBTeacher, kLineDamaged, Refusal::Kind::kDamaged, message);
}

void KnowledgeStore::Save(XObjectList& list, XObject& record) {
  if (read_only_) {
    list.UpdateInMemory(record);
  } else {
    list.Update(record);
  }
}

KnowledgeStore::~KnowledgeStore() = default;

void KnowledgeStore::Write(const StoreTransaction::Changes& changes, const std::function<bool()>& change) {
  AtomicWrite write(*this, changes);
  if (change()) write.Commit();
}

void KnowledgeStore::RestoreRecords(const KnowledgeUnit& unit, const KnowledgeTree& tree) {
  if (read_only_) {
    unit_list_->UpdateInMemory(unit);
    tree_list_->UpdateInMemory(tree);
    return;
  }
  StoreTransaction::Changes changes;
  changes.rewritten_units = {unit.id};
  changes.rewritten_trees = {tree.id};
  AtomicWrite write(*this, changes);
  unit_list_->Restore(unit);
  tree_list_->Restore(tree);
  write.Commit();
}

KnowledgeTree& KnowledgeStore::CurrentTree() {
  return (*tree_list_)[static_cast<uint32_t>(current_tree_)];
}

void KnowledgeStore::SelectTree(int32_t tree_id) {
  tree_list_->IndexOf(tree_id);  // an unknown tree fails before the lock is waited for
  ReadHold hold(*this);
  // Taken under the lock: opening a replaced store reads the trees again.
  const uint32_t index = tree_list_->IndexOf(tree_id);
  const bool same_tree = current_tree_ == static_cast<int32_t>(index);
  current_tree_ = static_cast<int32_t>(index);
  const VectorXP<int32_t>& ids = (*tree_list_)[index].unit_ids;
  // The tree's units already listed, in its order, with nothing written since but through this
  // list, are what reading them again would give: a tree of 100,000 units is then not read for
  // every page of its list. A read-only store's list holds answers kept only in memory, which a
  // selection has always dropped.
  if (same_tree && units_current_ && !read_only_ && lock_->Generation() == seen_generation_ &&
      ListsInOrder(*unit_list_, ids))
    return;
  units_->LoadIds(*unit_list_, ids);
  units_current_ = true;
  unreadable_units_[(*tree_list_)[index].id] = ids.Count() - std::min(ids.Count(), unit_list_->Count());
}

void KnowledgeStore::ResetUnits() {
  WriteHold hold(*this);
  const int32_t default_count = CurrentTree().default_count;
  // Every unit or none: a half-reset tree is no state the user asked for. The undo record
  // holds a copy of each unit's record, so it is as large as the tree's units.
  StoreTransaction::Changes changes;
  changes.rewritten_trees = {CurrentTree().id};
  for (uint32_t i = 0; i < unit_list_->Count(); ++i) changes.rewritten_units.push_back((*unit_list_)[i].id);
  ActiveChange change(*this, changes);
  for (uint32_t i = 0; i < unit_list_->Count(); ++i) {
    KnowledgeUnit unit = (*unit_list_)[i];
    unit.remaining = default_count;
    unit_list_->Update(unit);
  }
  KnowledgeTree tree = CurrentTree();
  tree.remaining_percent = 100.0;
  tree_list_->Update(tree);
  change.Commit();
}

int32_t KnowledgeStore::AddUnit(KnowledgeUnit& unit) {
  tree_list_->ById(unit.tree_id);  // "Can't retrive the needed object" before anything is written
  WriteHold hold(*this);
  // The unit and its place in the tree go in together: a failure or a kill between them leaves
  // neither, the tree's record as it was.
  StoreTransaction::Changes changes;
  changes.rewritten_trees = {unit.tree_id};
  ActiveChange change(*this, changes);
  const int32_t id = unit_list_->Add(unit);
  KnowledgeTree tree = tree_list_->ById(unit.tree_id);
  tree.unit_ids.Append(id);
  tree_list_->Update(tree);
  change.Commit();
  return id;
}

void KnowledgeStore::DeleteUnit(int32_t unit_id) {
  unit_list_->ById(unit_id);  // an unknown unit fails before the lock is waited for
  WriteHold hold(*this);
  const KnowledgeUnit unit = unit_list_->ById(unit_id);
  KnowledgeTree tree = tree_list_->ById(unit.tree_id);
  const int32_t at = tree.unit_ids.Find(unit_id);
  if (at < 0) RaiseMessage(source::kDBTeacher, kLineUnitNotInTree, "Can't retrive the needed object");
  // The unit and its place in the tree go together: a unit its tree still lists, or one no
  // tree lists, is a store the check calls damaged.
  StoreTransaction::Changes changes;
  changes.rewritten_trees = {tree.id};
  changes.deleted_units = {unit_id};
  ActiveChange change(*this, changes);
  unit_list_->Remove(unit_id);
  tree.unit_ids.Remove(1, at);
  tree_list_->Update(tree);
  change.Commit();
}

void KnowledgeStore::DeleteTree(int32_t tree_id) {
  tree_list_->IndexOf(tree_id);  // an unknown tree fails before the lock is waited for
  WriteHold hold(*this);
  const uint32_t position = tree_list_->IndexOf(tree_id);
  const KnowledgeTree tree = (*tree_list_)[position];
  // The tree and all its units in one change, synced once at its end: units left behind with
  // no tree to reach them by are damage.
  StoreTransaction::Changes changes;
  changes.deleted_trees = {tree_id};
  changes.deleted_units.assign(tree.unit_ids.begin(), tree.unit_ids.begin() + tree.unit_ids.Count());
  ActiveChange change(*this, changes);
  tree_list_->Remove(tree_id);
  if (current_tree_ == static_cast<int32_t>(position)) {
    current_tree_ = -1;
  } else if (current_tree_ > static_cast<int32_t>(position)) {
    current_tree_ -= 1;  // the same tree, one place further up
  }
  // A unit already gone does not stop the others from going: leaving them would strand them
  // in the store with no tree to reach them by.
  for (int32_t id : tree.unit_ids) {
    try {
      units_->Delete(id);
    } catch (const ErrorMessage&) {
    }
  }
  change.Commit();
}

void KnowledgeStore::RemoveTreeRecord(int32_t tree_id) {
  const uint32_t position = tree_list_->IndexOf(tree_id);
  tree_list_->Remove(tree_id);
  if (current_tree_ == static_cast<int32_t>(position)) {
    current_tree_ = -1;
  } else if (current_tree_ > static_cast<int32_t>(position)) {
    current_tree_ -= 1;
  }
}

bool KnowledgeStore::UnitNameLess(const XObject& a, const XObject& b) {
  return CompareNoCase(ToNarrow(static_cast<const KnowledgeUnit&>(a).name),
                       ToNarrow(static_cast<const KnowledgeUnit&>(b).name)) < 0;
}

int32_t KnowledgeStore::ImportTree(const std::string& path) {
  std::string bytes;
  const ReadStatus status = ReadFileBytes(path, static_cast<size_t>(kMaxImportFileSize), bytes);
  if (status == ReadStatus::kCannotOpen) {
    const int error = errno;
    RaiseRefusal(source::kDBTeacher, kLineImportOpen, Refusal::Kind::kCannotRead, kCannotOpen, error);
  }
  KnowledgeTree tree;
  uint32_t count = 0;
  std::string problem;
  if (status == ReadStatus::kNotRegular) problem = "not a regular file";
  if (status == ReadStatus::kTooLarge)
    problem = "the file is larger than " + std::to_string(kMaxImportFileSize >> 20) + " MiB";
  // Checked whole first, then each unit read again from the file's bytes as it is stored:
  // units held in memory all at once take several times the file's size.
  if (problem.empty()) KnowledgeTreeFile::Scan(bytes, &tree, &count, nullptr, &problem);
  if (!problem.empty()) {
    LogErrorOrStderr(source::kDBTeacher, kLineImportInvalid, "Invalid knowledge tree file: " + problem + ": " + path);
    throw Refusal(Refusal::Kind::kInvalidFile, "Invalid knowledge tree file: " + problem);
  }
  KnowledgeTreeFileUnits units(bytes);
  return ImportTreeSources({{&tree, count, [&units](uint32_t i, KnowledgeUnit& unit) { units.At(i, unit); }}}).front();
}

namespace {

KnowledgeStore::TreeSource SourceOf(const KnowledgeTreeFile& file) {
  return {&file.tree, static_cast<uint32_t>(file.units.size()),
          [&file](uint32_t i, KnowledgeUnit& unit) { unit = file.units[i]; }};
}

}  // namespace

int32_t KnowledgeStore::ImportParsedTree(const KnowledgeTreeFile& file) { return ImportTreeSources({SourceOf(file)}).front(); }

std::vector<int32_t> KnowledgeStore::ImportParsedTrees(const std::vector<KnowledgeTreeFile>& files) {
  std::vector<TreeSource> all;
  for (const KnowledgeTreeFile& file : files) all.push_back(SourceOf(file));
  return ImportTreeSources(all);
}

std::vector<int32_t> KnowledgeStore::ImportTreeSources(const std::vector<TreeSource>& files) {
  std::vector<KnowledgeTree> trees;
  for (const TreeSource& file : files) {
    KnowledgeTree tree = *file.tree;
    tree.name = KnowledgeTreeFile::EscapeForPage(tree.name);
    tree.description = KnowledgeTreeFile::EscapeForPage(tree.description);
    // The settings within what the tree page accepts and teaching can use.
    tree.repeat_percent = std::clamp(tree.repeat_percent, 0, 100);
    tree.default_count = std::clamp(tree.default_count, 0, kMaxStudyWeight);
    if (!(tree.remaining_percent >= 0.0 && tree.remaining_percent <= 100.0)) tree.remaining_percent = 100.0;
    tree.unit_ids.Resize(0);
    trees.push_back(std::move(tree));
  }

  WriteHold hold(*this);
  // Refused up front when the units cannot fit: the cluster file's offsets are 32-bit.
  {
    const int64_t cluster = store_format::kClusterHeaderSize + store_format::kKnowledgeClusterSize;
    int64_t needed = 0;
    int64_t units = 0;
    KnowledgeUnit unit;
    for (const TreeSource& file : files) {
      units += static_cast<int64_t>(file.count);
      for (uint32_t i = 0; i < file.count; ++i) {
        file.unit_at(i, unit);
        const int64_t entry = EntrySize(unit);
        needed += std::max<int64_t>(1, (entry + store_format::kKnowledgeClusterSize - 1) / store_format::kKnowledgeClusterSize) * cluster;
      }
    }
    const int64_t units_end = env_.SizeOf(knowledge_ + "/units/fs") + cluster;
    const int64_t ids_end = static_cast<int64_t>(units_->store().LastId()) + units;
    if (units_end + needed > INT32_MAX || ids_end >= INT32_MAX)
      RaiseRefusal(source::kDBTeacher, kLineTooBig, Refusal::Kind::kTooBig,
                   "The tree does not fit in the knowledge store (" + std::to_string(units) +
                       " units need " + std::to_string(needed >> 20) + " MiB, the unit store has room for " +
                       std::to_string(std::max<int64_t>(0, INT32_MAX - units_end) >> 20) + " MiB); nothing was changed");
  }

  // Every tree of a package goes in under one intent record: a failure or a kill in any of
  // them leaves none.
  std::vector<int32_t> ids;
  ActiveChange change(*this, StoreTransaction::Changes{});
  for (size_t t = 0; t < files.size(); ++t) {
    const TreeSource& file = files[t];
    KnowledgeTree& tree = trees[t];
    const int32_t tree_id = tree_list_->Add(tree);
    // The tree is written once at the end with every unit id, rather than after each unit:
    // the same result, in time linear in the number of units.
    const uint32_t count = file.count;
    KnowledgeUnit unit;
    const int32_t first = units_->CreateMany(count, [&](uint32_t i) -> XObject& {
      unit = KnowledgeUnit();
      file.unit_at(i, unit);
      unit.tree_id = tree_id;
      unit.name = KnowledgeTreeFile::EscapeForPage(unit.name);
      unit.description = KnowledgeTreeFile::EscapeForPage(unit.description);
      return unit;
    });
    tree.unit_ids.Resize(count);
    for (uint32_t i = 0; i < count; ++i) tree.unit_ids.At(i) = first + static_cast<int32_t>(i);
    if (count > 0) tree_list_->Update(tree);
    ids.push_back(tree_id);
  }
  change.Commit();
  return ids;
}

void KnowledgeStore::ExportTree(uint32_t position, const std::string& path) {
  RefuseStoreTarget(path, knowledge_);
  const KnowledgeTree tree = (*tree_list_)[position];
  // Each unit goes into the file's bytes as it is read, so no copy of the whole tree's units
  // is kept on the way.
  RecordWriter out;
  KnowledgeTreeFile::EncodeTree(tree, tree.unit_ids.Count(), out);
  {
    ReadHold hold(*this);
    units_->GetMany(tree.unit_ids.begin(), tree.unit_ids.Count(), [&](uint32_t, XObject& record) {
      KnowledgeTreeFile::EncodeUnit(static_cast<KnowledgeUnit&>(record), out);
    });
  }
  const std::string& bytes = out.bytes();

  // A folder that is not there is a file that cannot be opened, not a failed write.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat info {};
  const int found = ::stat(folder.c_str(), &info) == 0 ? 0 : errno;
  if (found != 0 || !S_ISDIR(info.st_mode)) {
    const int error = found != 0 ? found : ENOTDIR;
    RaiseRefusal(source::kDBTeacher, kLineExportOpen, Refusal::Kind::kCannotWrite, kCannotOpen, error);
  }
  if (!WriteFileAtomically(path, bytes)) {
    const int error = errno;
    RaiseRefusal(source::kDBTeacher, kLineExportWrite, Refusal::Kind::kCannotWrite,
                 "Can't write indicated file: " + path + ": " + std::strerror(error), error);
  }
}

std::vector<KnowledgeUnit> KnowledgeStore::TreeUnits(uint32_t position) {
  const VectorXP<int32_t> ids = (*tree_list_)[position].unit_ids;
  ReadHold hold(*this);
  std::vector<KnowledgeUnit> units(ids.Count());
  units_->GetMany(ids.begin(), ids.Count(), [&](uint32_t i, XObject& record) {
    units[i] = std::move(static_cast<KnowledgeUnit&>(record));
  });
  return units;
}

}  // namespace quibrel
