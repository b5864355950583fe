#include "store/DBTeacher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <mutex>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/SourceIds.h"
#include "base/XFunc.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreFormat.h"

namespace quibrel {

namespace {

enum : uint32_t {
  kLineUnitNotInTree = 236,
  kLineImportOpen = 451,
  kLineImportInvalid = 460,
  kLineExportOpen = 492,
  kLineExportWrite = 500,
};

constexpr char kCannotOpen[] = "Can't open indicated file";
// Larger files are refused before they are read: a tree file that big is not one of ours.
constexpr int64_t kMaxTreeFileSize = int64_t{1} << 30;

int32_t FindId(const VectorXP<int32_t>& ids, int32_t id) {
  for (uint32_t i = 0; i < ids.Count(); ++i)
    if (ids.At(i) == id) return static_cast<int32_t>(i);
  return -1;
}

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* bytes, bool* too_large) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  if (st.st_size > kMaxTreeFileSize) {
    ::close(fd);
    *too_large = true;
    return true;
  }
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes->size()) {
    ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes->resize(got);
  return true;
}

}  // namespace

DBTeacher::DBTeacher(int32_t period, std::string program_folder, std::shared_ptr<TeachingFlags> flags)
    : flags_(std::move(flags)), teaching_(std::make_shared<TeachingState>()) {
  teaching_->period.store(period);
  if (program_folder.empty()) program_folder = Folders().data;
  if (!program_folder.empty() && program_folder.back() != '/') program_folder += '/';
  trees_ = std::make_unique<XContainer>(program_folder + "knowledge/trees",
                                        store_format::kKnowledgeClusterSize);
  trees_->SetFactory([] { return std::make_unique<KnowledgeTree>(); });
  units_ = std::make_unique<XContainer>(program_folder + "knowledge/units",
                                        store_format::kKnowledgeClusterSize);
  units_->SetFactory([] { return std::make_unique<KnowledgeUnit>(); });
  unit_list_ = std::make_unique<UnitList>(*units_);
  tree_list_ = std::make_unique<TreeList>(*trees_);
  trees_->LoadAll(*tree_list_);
  skipped_trees_ = trees_->skipped();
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

KnowledgeTree& DBTeacher::CurrentTree() {
  return (*tree_list_)[static_cast<uint32_t>(current_tree_)];
}

void DBTeacher::SelectTree(int32_t tree_id) {
  uint32_t index = tree_list_->IndexOf(tree_id);
  current_tree_ = static_cast<int32_t>(index);
  units_->LoadIds(*unit_list_, (*tree_list_)[index].unit_ids);
}

void DBTeacher::StartTeaching() {
  if (unit_list_->Empty()) return;
  KnowledgeTree tree = CurrentTree();
  {
    std::lock_guard<std::mutex> lock(teaching_->lists_lock);
    teaching_->picker.SetOptions({{1, tree.repeat_percent}, {2, 100 - tree.repeat_percent}});
  }
  uint64_t total = 0;
  for (uint32_t i = 0; i < unit_list_->Count(); ++i) {
    int32_t remaining = (*unit_list_)[i].remaining;
    if (remaining > 0) total += static_cast<uint64_t>(remaining);
  }
  tree.remaining_total = static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX));
  tree.remaining_percent = KnowledgeTree::PercentFor(static_cast<uint32_t>(tree.remaining_total),
                                                     tree.default_count, unit_list_->Count());
  tree_list_->Update(tree);
  {
    std::lock_guard<std::mutex> lock(teaching_->lists_lock);
    for (uint32_t i = 0; i < unit_list_->Count(); ++i) {
      const KnowledgeUnit& unit = (*unit_list_)[i];
      if (unit.remaining > 0) {
        teaching_->study_list.Insert(unit.id, static_cast<int32_t>(teaching_->study_list.Count()),
                                     static_cast<uint32_t>(std::min(unit.remaining, kMaxStudyWeight)));
      } else {
        teaching_->review_list.Append(unit.id);
      }
    }
  }
  EndWorker();
  if (worker_factory_) worker_ = worker_factory_(teaching_);
}

void DBTeacher::StopTeaching() {
  EndWorker();
  {
    std::lock_guard<std::mutex> lock(teaching_->lists_lock);
    teaching_->study_list.Resize(0);
    teaching_->review_list.Resize(0);
  }
  flags_->set_current_unit_id(-1);
}

void DBTeacher::AnswerCorrect(int32_t unit_id) {
  const int32_t default_count = CurrentTree().default_count;
  KnowledgeUnit unit = unit_list_->ById(unit_id);
  if (unit.remaining <= 0) return;
  unit.remaining -= 1;
  unit_list_->Update(unit);
  {
    std::lock_guard<std::mutex> lock(teaching_->lists_lock);
    // An id missing from study_list (units edited while teaching ran) removes nothing, rather
    // than some other unit's first occurrence.
    int32_t at = FindId(teaching_->study_list, unit_id);
    if (at >= 0) teaching_->study_list.Remove(1, at);
    if (unit.remaining == 0) teaching_->review_list.Append(unit_id);
  }
  KnowledgeTree tree = CurrentTree();
  if (tree.remaining_total > 0) tree.remaining_total -= 1;
  tree.remaining_percent = KnowledgeTree::PercentFor(static_cast<uint32_t>(tree.remaining_total),
                                                     default_count, unit_list_->Count());
  tree_list_->Update(tree);
}

void DBTeacher::AnswerWrong(int32_t unit_id) {
  const int32_t default_count = CurrentTree().default_count;
  KnowledgeUnit unit = unit_list_->ById(unit_id);
  {
    std::lock_guard<std::mutex> lock(teaching_->lists_lock);
    VectorXP<int32_t>& study = teaching_->study_list;
    if (unit.remaining > 0) {
      int32_t at = FindId(study, unit_id);
      // Not listed (edited while teaching ran): it joins the end, as a finished unit would.
      study.Insert(unit_id, at >= 0 ? at : static_cast<int32_t>(study.Count()), 1);
    } else {
      int32_t at = FindId(teaching_->review_list, unit_id);
      if (at >= 0) teaching_->review_list.Remove(1, at);
      study.Append(unit_id);
    }
  }
  if (unit.remaining < INT32_MAX) unit.remaining += 1;
  unit_list_->Update(unit);
  KnowledgeTree tree = CurrentTree();
  if (tree.remaining_total < INT32_MAX) tree.remaining_total += 1;
  tree.remaining_percent = KnowledgeTree::PercentFor(static_cast<uint32_t>(tree.remaining_total),
                                                     default_count, unit_list_->Count());
  tree_list_->Update(tree);
}

void DBTeacher::ResetUnits() {
  const int32_t default_count = CurrentTree().default_count;
  for (uint32_t i = 0; i < unit_list_->Count(); ++i) {
    KnowledgeUnit unit = (*unit_list_)[i];
    unit.remaining = default_count;
    unit_list_->Update(unit);
  }
  KnowledgeTree tree = CurrentTree();
  tree.remaining_percent = 100.0;
  tree_list_->Update(tree);
}

int32_t DBTeacher::AddUnit(KnowledgeUnit& unit) {
  int32_t id = unit_list_->Add(unit);
  KnowledgeTree tree = tree_list_->ById(unit.tree_id);
  tree.unit_ids.Append(id);
  tree_list_->Update(tree);
  return id;
}

void DBTeacher::DeleteUnit(int32_t unit_id) {
  const KnowledgeUnit unit = unit_list_->ById(unit_id);
  unit_list_->Remove(unit_id);
  KnowledgeTree tree = tree_list_->ById(unit.tree_id);
  int32_t at = FindId(tree.unit_ids, unit_id);
  if (at < 0) RaiseMessage(source::kDBTeacher, kLineUnitNotInTree, "Can't retrive the needed object");
  tree.unit_ids.Remove(1, at);
  tree_list_->Update(tree);
}

void DBTeacher::DeleteTree(int32_t tree_id) {
  const uint32_t position = tree_list_->IndexOf(tree_id);
  const KnowledgeTree tree = (*tree_list_)[position];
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
}

bool DBTeacher::UnitNameLess(const XObject& a, const XObject& b) {
  return CompareNoCase(ToNarrow(static_cast<const KnowledgeUnit&>(a).name),
                       ToNarrow(static_cast<const KnowledgeUnit&>(b).name)) < 0;
}

int32_t DBTeacher::ImportTree(const std::string& path) {
  std::string bytes;
  bool too_large = false;
  if (!ReadWholeFile(path, &bytes, &too_large))
    RaiseMessage(source::kDBTeacher, kLineImportOpen, kCannotOpen);
  KnowledgeTreeFile file;
  std::string problem;
  if (too_large) problem = "the file is larger than 1 GiB";
  if (problem.empty() && !KnowledgeTreeFile::Parse(bytes, &file, &problem)) {
  }
  if (!problem.empty()) {
    LogError(source::kDBTeacher, ErrorLogPath(), kLineImportInvalid,
             "Invalid knowledge tree file: " + problem + ": " + path);
    throw ErrorMessage("Invalid knowledge tree file: " + problem);
  }
  bytes.clear();
  bytes.shrink_to_fit();
  return ImportParsedTree(file);
}

int32_t DBTeacher::ImportParsedTree(const KnowledgeTreeFile& file) {
  KnowledgeTree tree = file.tree;
  tree.name = KnowledgeTreeFile::EscapeForPage(tree.name);
  tree.description = KnowledgeTreeFile::EscapeForPage(tree.description);
  tree.unit_ids.Resize(0);
  const int32_t tree_id = tree_list_->Add(tree);
  // The tree is written once at the end with every unit id, rather than after each unit: the
  // same result, in time linear in the number of units.
  std::vector<int32_t> ids;
  ids.reserve(file.units.size());
  auto store_ids = [&] {
    if (ids.empty()) return;
    tree.unit_ids.Resize(static_cast<uint32_t>(ids.size()));
    std::copy(ids.begin(), ids.end(), tree.unit_ids.begin());
    tree_list_->Update(tree);
  };
  try {
    for (const KnowledgeUnit& parsed : file.units) {
      KnowledgeUnit unit = parsed;
      unit.tree_id = tree_id;
      unit.name = KnowledgeTreeFile::EscapeForPage(unit.name);
      unit.description = KnowledgeTreeFile::EscapeForPage(unit.description);
      ids.push_back(units_->Create(unit));
    }
  } catch (...) {
    // What was added stays, and stays reachable from its tree.
    store_ids();
    throw;
  }
  store_ids();
  return tree_id;
}

void DBTeacher::ExportTree(uint32_t position, const std::string& path) {
  const KnowledgeTree tree = (*tree_list_)[position];
  std::vector<KnowledgeUnit> units(tree.unit_ids.Count());
  for (uint32_t i = 0; i < tree.unit_ids.Count(); ++i) units_->GetById(tree.unit_ids.At(i), units[i]);
  const std::string bytes = KnowledgeTreeFile::Encode(tree, units);

  const std::string temporary = path + ".part";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) RaiseMessage(source::kDBTeacher, kLineExportOpen, kCannotOpen);
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    RaiseMessage(source::kDBTeacher, kLineExportWrite, "Can't write indicated file: " + path);
  }
}

}  // namespace quibrel
