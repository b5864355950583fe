#include "store/XContainer.h"

#include <filesystem>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/SourceIds.h"
#include "store/StoreFormat.h"
#include "store/XObjectList.h"

namespace quibrel {

namespace {
enum : uint32_t { kLineTooManyRecords = 300, kLineCannotCreate = 315, kLineDamagedRecord = 420 };
const char kNoSuchObject[] = "XContainer object doesn't exist";
}  // namespace

XContainer::XContainer(std::string path, int32_t cluster_size, StoreEnv& env)
    : path_(std::move(path)), cluster_size_(cluster_size), store_(env) {
  store_.Mount(path_, cluster_size_, 0, XFileSystem::kFlushed, 0);
}

XContainer::~XContainer() { store_.Unmount(); }

// A store code from opening leaves the lock held until the next Close; close at once, so one
// damaged object never keeps other processes waiting.
bool XContainer::OpenId(int32_t id) {
  try {
    return store_.OpenById(id);
  } catch (...) {
    store_.Close();
    throw;
  }
}

bool XContainer::OpenKey(const std::string& key) {
  try {
    return store_.OpenByName(key);
  } catch (...) {
    store_.Close();
    throw;
  }
}

void XContainer::WriteOpen(const XObject& record) {
  RecordWriter out;
  record.WriteBase(out);
  record.Write(out);
  try {
    store_.Write(out.bytes().data(), static_cast<uint32_t>(out.bytes().size()));
  } catch (...) {
    store_.Close();
    throw;
  }
  store_.Close();
}

int32_t XContainer::Create(XObject& record) {
  WriteScope scope(guard_);
  if (guard_) guard_->BeforeChange(*this, WriteGuard::Change::kCreate, 0);
  record.created = XObject::Now();
  // The id is chosen under the lock the create then keeps, so another store cannot take it
  // in between.
  store_.Lock();
  const uint64_t next = store_.IdTableLength() / store_format::kSlotSize + 1;
  if (next + 1 > static_cast<uint64_t>(INT32_MAX)) {
    store_.Unlock();
    RaiseMessage(source::kXContainer, kLineTooManyRecords, "You can't add more records to this database");
  }
  const int32_t id = static_cast<int32_t>(next);
  record.id = id;
  bool created;
  try {
    created = record.key.empty() ? store_.CreateById(id, 0, true)
                                 : store_.CreateByName(record.key, id, 0, true);
  } catch (...) {
    store_.Close();
    throw;
  }
  if (!created) {
    store_.Close();
    if (!record.key.empty()) throw ErrorMessage("Can't create the needed object. It already exists.");
    RaiseMessage(source::kXContainer, kLineCannotCreate, "Can't create the needed object");
  }
  WriteOpen(record);
  scope.Commit();
  return id;
}

int32_t XContainer::CreateMany(uint32_t count, const std::function<XObject&(uint32_t)>& record_at) {
  WriteScope scope(guard_);
  if (guard_) guard_->BeforeChange(*this, WriteGuard::Change::kCreate, 0);
  store_.BeginAppend();
  try {
    const uint64_t first = store_.IdTableLength() / store_format::kSlotSize + 1;
    if (first + count > static_cast<uint64_t>(INT32_MAX))
      RaiseMessage(source::kXContainer, kLineTooManyRecords, "You can't add more records to this database");
    RecordWriter out;
    for (uint32_t i = 0; i < count; ++i) {
      XObject& record = record_at(i);
      if (!record.key.empty()) RaiseMessage(source::kXContainer, kLineCannotCreate, "Can't create the needed object");
      record.created = XObject::Now();
      record.id = static_cast<int32_t>(first + i);
      out.bytes().clear();
      record.WriteBase(out);
      record.Write(out);
      store_.Append(out.bytes());
    }
    store_.EndAppend();
    scope.Commit();
    return static_cast<int32_t>(first);
  } catch (...) {
    store_.AbandonAppend();
    throw;
  }
}

void XContainer::Clear() {
  WriteScope scope(guard_);
  store_.Unmount();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
    if (entry.is_regular_file(ec)) std::filesystem::remove(entry.path(), ec);
  store_.Mount(path_, cluster_size_, 0, XFileSystem::kFlushed, 0);
  scope.Commit();
}

void XContainer::Remount() {
  store_.Unmount();
  store_.Mount(path_, cluster_size_, 0, XFileSystem::kFlushed, 0);
}

void XContainer::DeleteByKey(const std::string& key) {
  WriteScope scope(guard_);
  if (guard_) guard_->BeforeChange(*this, WriteGuard::Change::kDelete, 0);
  if (!OpenKey(key)) throw ErrorMessage(kNoSuchObject);
  store_.Delete();
  scope.Commit();
}

void XContainer::Delete(int32_t id) {
  WriteScope scope(guard_);
  if (guard_) guard_->BeforeChange(*this, WriteGuard::Change::kDelete, id);
  if (!OpenId(id)) throw ErrorMessage(kNoSuchObject);
  store_.Delete();
  scope.Commit();
}

void XContainer::GetByKey(const std::string& key, XObject& record) {
  if (!OpenKey(key)) throw ErrorMessage(kNoSuchObject);
  auto read = ReadOpen(0);
  if (!read) throw ErrorMessage("Damaged record " + key);
  record.Assign(*read);
}

void XContainer::GetById(int32_t id, XObject& record) {
  if (!OpenId(id)) throw ErrorMessage(kNoSuchObject);
  auto read = ReadOpen(id);
  if (!read) throw ErrorMessage("Damaged record " + std::to_string(id));
  record.Assign(*read);
}

void XContainer::GetMany(const int32_t* ids, uint32_t count,
                         const std::function<void(uint32_t, XObject&)>& take) {
  if (!factory_) RaiseMessage(source::kXContainer, kLineDamagedRecord, "Container has no record factory");
  // What each index came to: absent until visited, then read or its problem.
  struct Pass {
    XContainer* self;
    const std::function<void(uint32_t, XObject&)>* take;
    std::vector<uint8_t> read;
    std::vector<std::pair<uint32_t, std::string>> problems;
  } pass{this, &take, std::vector<uint8_t>(count, 0), {}};
  store_.ReadMany(
      ids, count,
      [](void* context, uint32_t index, int32_t, std::string_view bytes, const std::string& problem) {
        auto& p = *static_cast<Pass*>(context);
        std::string why = problem;
        if (why.empty()) {
          std::unique_ptr<XObject> record = p.self->factory_();
          RecordReader in(bytes);
          if (record->ReadBase(in) && record->Read(in)) {
            p.read[index] = 1;
            (*p.take)(index, *record);
            return;
          }
          why = "entry ends before its last field";
        }
        p.read[index] = 2;
        p.problems.emplace_back(index, std::move(why));
      },
      &pass);
  for (uint32_t i = 0; i < count; ++i) {
    if (pass.read[i] == 1) continue;
    if (pass.read[i] == 0) throw ErrorMessage(kNoSuchObject);
    for (const auto& [index, problem] : pass.problems)
      if (index == i) Skip(ids[i], problem);
    throw ErrorMessage("Damaged record " + std::to_string(ids[i]));
  }
}

void XContainer::Update(XObject& record) {
  WriteScope scope(guard_);
  record.modified = XObject::Now();
  if (guard_) guard_->BeforeChange(*this, WriteGuard::Change::kRewrite, record.id);
  if (!OpenId(record.id)) throw ErrorMessage(kNoSuchObject);
  WriteOpen(record);
  scope.Commit();
}

void XContainer::Restore(const XObject& record) {
  WriteScope scope(guard_);
  if (guard_) guard_->BeforeChange(*this, WriteGuard::Change::kRewrite, record.id);
  if (!OpenId(record.id)) throw ErrorMessage(kNoSuchObject);
  WriteOpen(record);
  scope.Commit();
}

std::unique_ptr<XObject> XContainer::ReadOpen(int32_t id) {
  std::string bytes;
  std::string problem;
  try {
    bytes = store_.ReadObject();
  } catch (const ErrorCode& e) {
    problem = e.what();
  }
  store_.Close();
  std::unique_ptr<XObject> record;
  if (problem.empty()) {
    if (!factory_) RaiseMessage(source::kXContainer, kLineDamagedRecord, "Container has no record factory");
    record = factory_();
    RecordReader in(bytes);
    if (!record->ReadBase(in) || !record->Read(in)) problem = "entry ends before its last field";
  }
  if (!problem.empty()) {
    Skip(id, problem);
    return nullptr;
  }
  return record;
}

void XContainer::Skip(int32_t id, const std::string& problem) {
  LogErrorOrStderr(source::kXContainer, kLineDamagedRecord,
           "Damaged record " + std::to_string(id) + " skipped in " + path_ + ": " + problem);
  skipped_.push_back(id);
}

void XContainer::LoadMany(XObjectList& list, const int32_t* ids, uint32_t count, bool filtered,
                          void* argument) {
  list.Clear();
  skipped_.clear();
  if (!factory_) RaiseMessage(source::kXContainer, kLineDamagedRecord, "Container has no record factory");
  struct Pass {
    XContainer* self;
    XObjectList* list;
    bool filtered;
    void* argument;
  } pass{this, &list, filtered, argument};
  store_.ReadMany(
      ids, count,
      [](void* context, uint32_t, int32_t id, std::string_view bytes, const std::string& problem) {
        auto& p = *static_cast<Pass*>(context);
        if (!problem.empty()) return p.self->Skip(id, problem);
        std::unique_ptr<XObject> record = p.self->factory_();
        RecordReader in(bytes);
        if (!record->ReadBase(in) || !record->Read(in))
          return p.self->Skip(id, "entry ends before its last field");
        if (p.filtered && p.self->filter_ && !p.self->filter_(*record, p.argument)) return;
        p.list->Append(std::move(record));
      },
      &pass);
}

void XContainer::LoadAll(XObjectList& list) { LoadEvery(list, false, nullptr); }

void XContainer::LoadAllFiltered(XObjectList& list, void* argument) { LoadEvery(list, true, argument); }

void XContainer::LoadEvery(XObjectList& list, bool filtered, void* argument) {
  const int64_t last = static_cast<int64_t>(store_.IdTableLength() / store_format::kSlotSize);
  std::vector<int32_t> ids(static_cast<size_t>(last));
  for (int64_t k = 1; k <= last; ++k) ids[static_cast<size_t>(k - 1)] = static_cast<int32_t>(k);
  LoadMany(list, ids.data(), static_cast<uint32_t>(ids.size()), filtered, argument);
}

void XContainer::LoadIds(XObjectList& list, const VectorXP<int32_t>& ids) {
  LoadMany(list, ids.begin(), ids.Count(), false, nullptr);
}

void XContainer::LoadIds(XObjectList& list, const int32_t* ids, uint32_t count) {
  LoadMany(list, ids, count, false, nullptr);
}

void XContainer::LoadIdsFiltered(XObjectList& list, const VectorXP<int32_t>& ids, void* argument) {
  LoadMany(list, ids.begin(), ids.Count(), true, argument);
}

}  // namespace quibrel
