#pragma once
// XContainer: records (XObject) stored one per object in an XFileSystem folder, keyed by id.
//
// Construction mounts the store (cluster size as given, one cluster type, flushed mode);
// destruction unmounts it. The owner sets the factory that makes an empty record of the
// container's class before any load. Ids are 1-based, assigned in increasing order and never
// reused, even after a delete.
//
// Failures: container messages are ErrorMessage, store codes pass through as ErrorCode. Every
// operation closes the store object it opened, also when it fails, so one failure never blocks
// the next operation.
//
// Loads never give up on the whole store for one bad record: a record whose entry cannot be
// read (torn, truncated, or damaged chain) is logged with its id and skipped, and its id is kept
// in skipped() for the caller to report.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/VectorXP.h"
#include "store/XFileSystem.h"
#include "store/XObject.h"

namespace quibrel {

class XObjectList;
class XContainer;

// Called around every write of a container (create, update, delete, clear): the owner takes
// its store-wide lock there and may refuse the write by throwing from BeginWrite. Calls nest.
// CommitWrite comes after a write's last byte, before it is reported done, and may still fail
// it (a flush the disk refuses); EndWrite follows either way.
class WriteGuard {
 public:
  virtual ~WriteGuard() = default;
  virtual void BeginWrite() = 0;
  // Before the store's files change (after BeginWrite): a record is created, rewritten in
  // place or deleted (id 0 when a deletion by key does not know the id yet).
  enum class Change { kCreate, kRewrite, kDelete };
  virtual void BeforeChange(XContainer& /*container*/, Change /*change*/, int32_t /*id*/) {}
  virtual void CommitWrite() {}
  virtual void EndWrite() noexcept = 0;
};

class XContainer {
 public:
  using Factory = std::function<std::unique_ptr<XObject>()>;
  using Filter = std::function<bool(const XObject& record, void* argument)>;

  // Mounts `path` (the folder must exist) through `env` (not owned; it outlives the container).
  // Store codes 16/3000/3001 when it cannot.
  XContainer(std::string path, int32_t cluster_size, StoreEnv& env = StoreEnv::Posix());
  ~XContainer();
  XContainer(const XContainer&) = delete;
  XContainer& operator=(const XContainer&) = delete;

  void SetFactory(Factory factory) { factory_ = std::move(factory); }
  void SetFilter(Filter filter) { filter_ = std::move(filter); }
  // Not owned; nullptr (the default) for none.
  void SetWriteGuard(WriteGuard* guard) { guard_ = guard; }
  // When set, lists bound to this container keep no copies of the records.
  bool no_cache = false;

  // Stores a new record: sets its created time and its new id, and returns the id.
  int32_t Create(XObject& record);
  // Stores `count` new records as that many Creates would, one after another (each record gets
  // its created time and the next id, and the store the same bytes), but in large writes: for
  // imports, in the store's append-only mode. record_at(i) gives the i-th record, which must have
  // no key; it may throw to stop, and then the records already written stay for the caller's
  // intent record to undo. Returns the first id; the others follow it in order.
  int32_t CreateMany(uint32_t count, const std::function<XObject&(uint32_t index)>& record_at);
  // Unmounts, deletes every file in the store folder and mounts an empty store.
  void Clear();
  // Lets go of the open files and mounts what is at path() now: after another program put a
  // new folder in the store's place, the files held open are no longer the store's.
  void Remount();
  void DeleteByKey(const std::string& key);
  void Delete(int32_t id);
  void GetByKey(const std::string& key, XObject& record);
  void GetById(int32_t id, XObject& record);
  // The records of `ids`, handed to `take` in that order with their index in `ids`, from one
  // pass over the store as the loads read (for exports of whole trees); `take` may not use this
  // container. Ids that are not there are passed over; then, for the first id in `ids` that
  // is not there, "XContainer object doesn't exist", or for the first that cannot be read,
  // "Damaged record N" (logged), as GetById would say for it.
  void GetMany(const int32_t* ids, uint32_t count, const std::function<void(uint32_t index, XObject& record)>& take);
  // Rewrites the stored record with the record's id and sets its modified time.
  void Update(XObject& record);
  // Rewrites the stored record exactly as given, its modified time included: taking back a
  // change leaves the bytes that were there before it.
  void Restore(const XObject& record);
  // Replace the list's content with every stored record in id order, or with the records of
  // `ids` in the given order; ids that do not exist are skipped.
  void LoadAll(XObjectList& list);
  void LoadIds(XObjectList& list, const VectorXP<int32_t>& ids);
  void LoadIds(XObjectList& list, const int32_t* ids, uint32_t count);
  void LoadIdsFiltered(XObjectList& list, const VectorXP<int32_t>& ids, void* argument);
  void LoadAllFiltered(XObjectList& list, void* argument);

  // Ids of the records the last load had to skip because they could not be read.
  const std::vector<int32_t>& skipped() const { return skipped_; }
  const std::string& path() const { return path_; }
  XFileSystem& store() { return store_; }

 private:
  // Reads the open store object into a new record and closes it. nullptr (after logging) when
  // the entry is damaged.
  std::unique_ptr<XObject> ReadOpen(int32_t id);
  // Replaces the list's content with the readable records of `ids`, in that order.
  void LoadMany(XObjectList& list, const int32_t* ids, uint32_t count, bool filtered, void* argument);
  void LoadEvery(XObjectList& list, bool filtered, void* argument);
  // Logs a record that cannot be read and remembers its id.
  void Skip(int32_t id, const std::string& problem);
  void WriteOpen(const XObject& record);
  bool OpenId(int32_t id);
  bool OpenKey(const std::string& key);

  class WriteScope {
   public:
    explicit WriteScope(WriteGuard* guard) : guard_(guard) {
      if (guard_) guard_->BeginWrite();
    }
    ~WriteScope() {
      if (guard_) guard_->EndWrite();
    }
    void Commit() {
      if (guard_) guard_->CommitWrite();
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

   private:
    WriteGuard* guard_;
  };

  WriteGuard* guard_ = nullptr;
  std::string path_;
  int32_t cluster_size_;
  XFileSystem store_;
  Factory factory_;
  Filter filter_;
  std::vector<int32_t> skipped_;
};

}  // namespace quibrel
