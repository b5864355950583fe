#pragma once
// XFileSystem: many variable-length byte streams ("objects") kept in one folder of plain files.
//
// Each object is a chain of fixed-size clusters in the cluster file, found by a numeric id
// through the id table and optionally by a name through the name directory; freed clusters are
// recycled through per-type free stacks. The byte layouts are in store/StoreFormat.h.
//
// Ownership: the store owns its open files from Mount to Unmount (or destruction); it reaches
// them only through the StoreEnv it was made with. It is not thread-safe; callers serialise
// access. Between processes the lock file "<folder>lock"
// (made when missing) serialises each Create.../Open... up to its Close or Delete; Lock takes it
// earlier, so that what a caller decides before creating (the next free id) stays true.
//
// Files that may only be read (a read-only disk) are opened for reading: everything reads, and
// writes fail with the system's reason (code 21). A write the disk refuses (ENOSPC, EIO, EROFS)
// is named by that reason, never as damage.
//
// I/O contract: every access is an unbuffered positioned read or write (pread/pwrite), so each
// operation sees what another process wrote before it and leaves its own bytes in the system's
// file cache when it returns. This is at least as strong as every buffering mode Mount accepts.
// A batch of appends (BeginAppend ... EndAppend) is one operation: its bytes are in the file
// cache when EndAppend returns. Nothing is durable against a power loss until Sync; when to
// sync is the owner's decision (DBTeacher.h holds the knowledge store's rules). Mount makes the
// names of files it creates durable at once: a later sync of their bytes is worth nothing if a
// power loss forgets the name.
//
// Failures: integer codes (ErrorCode), each recorded in the error log first. Codes 16-21 carry
// their message text and leave the open object and the lock as they are (call Close); codes
// 3000-3008 are raised after the lock is released. A damaged folder (short files, offsets
// outside the cluster file, broken or looping chains, free-stack tops past their file) gives a
// code, never a crash, a hang or an allocation larger than the files themselves.
//
// Write ordering, so that a process killed between two writes leaves a folder that still mounts
// and whose completed objects all read back:
//   - a new cluster's header (prev set) is written before its predecessor's next points to it;
//   - payload bytes are written before (or together with) the header that makes them "used";
//   - the first cluster's length is written last, together with its header when it is the
//     cluster being written, so a one-cluster rewrite is a single write;
//   - a free-stack entry is written before the top that exposes it; a pop lowers the top before
//     the cluster is reused, so a kill can leak a cluster but never hand it out twice.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/StoreEnv.h"
#include "store/StoreFormat.h"

namespace quibrel {

class XFileSystem {
 public:
  // Buffering modes accepted by Mount. All of them are served with positioned unbuffered I/O.
  enum Mode { kUnbuffered = 0, kBuffered = 1, kFlushed = 2, kSizedFlushed = 3, kSized = 4 };

  // Every file is reached through `env` (not owned; it outlives the store).
  explicit XFileSystem(StoreEnv& env = StoreEnv::Posix()) : env_(env) {}
  ~XFileSystem();
  XFileSystem(const XFileSystem&) = delete;
  XFileSystem& operator=(const XFileSystem&) = delete;

  // Opens or creates the folder's files; the folder itself must exist. cluster_size -1 takes
  // the geometry from the existing geometry file; an existing geometry file always wins over
  // the given values.
  void Mount(const std::string& folder, int32_t cluster_size, int highest_type, int mode,
             uint32_t buffer_size);
  void Unmount();
  bool Mounted() const { return geometry_fd_ != nullptr; }
  // Some file could only be opened for reading.
  bool read_only() const { return read_only_; }

  // Makes every write since the last Sync durable: the cluster file, the free stacks, the name
  // directory, the id table and the deleted-id list, in that order. Code 21 with the system's
  // reason when the disk refuses. Nothing happens when nothing was written.
  void Sync();

  // Takes the lock file now (Close, Delete or Unlock releases it). Without a lock file that
  // can be opened it does nothing.
  void Lock();
  void Unlock();

  // While set, new clusters are only ever appended and the free stacks are left as they are,
  // so that cutting the cluster file and the id table back to their earlier lengths undoes
  // every object created meanwhile.
  void set_append_only(bool on) { append_only_ = on; }

  // Creates object `id` and leaves it open at position 0. When the id (or the name) is already
  // taken: with fail_if_exists returns false leaving that object open (the caller closes it),
  // otherwise deletes it first.
  bool CreateById(int32_t id, uint32_t size_hint, bool fail_if_exists);
  bool CreateByName(const std::string& name, int32_t id, uint32_t size_hint, bool fail_if_exists);
  // false when the object does not exist (never created, deleted, or the id past the last id).
  bool OpenById(int32_t id);
  bool OpenByName(const std::string& name);

  // Stream access to the open object at the current position. Writes never release clusters:
  // rewriting with fewer bytes keeps the old length and trailing bytes.
  void Write(const void* bytes, uint32_t n);
  // Returns n (0 at the end or for n = 0). Bytes past the object's end read as zeros.
  uint32_t Read(void* buffer, uint32_t n);
  // The whole open object from position 0, checked against its chain: a length the chain does
  // not hold is damage (code 17/20/21), and nothing beyond the cluster file's size is allocated.
  std::string ReadObject();

  void Delete();
  void Close();

  // Many new objects in one pass, for imports. BeginAppend takes the lock (EndAppend or
  // AbandonAppend releases it); each Append then creates object LastId() + 1 with `bytes` as its
  // content and returns its id, leaving exactly the bytes CreateById(id, 0, true) and one Write
  // of `bytes` would. Between BeginAppend and EndAppend only Append may be called.
  //
  // In append-only mode the clusters are held back and reach the file in large writes, and the
  // id table's new slots follow in one write once the clusters they name are written: a kill
  // leaves at most clusters no id names (which an intent record cuts back). Otherwise the free
  // stacks may hold clusters to reuse, and each object takes the ordinary create path.
  // AbandonAppend drops what is held back (a failed or cancelled import).
  void BeginAppend();
  int32_t Append(std::string_view bytes);
  void EndAppend();
  void AbandonAppend();

  // Reads many whole objects in one locked pass, for loads of thousands of records: the id
  // table is read once and neighbouring clusters in large windows, so the cost approaches one
  // plain read of the files. `visit` gets, in the order of `ids`, each existing object's bytes
  // (problem empty), or the reason it cannot be read (bytes empty). Ids that do not exist are
  // not visited. The bytes are valid only during the call, and `visit` may not use this store
  // (it may run while the store's lock is held). Requires that no object is open.
  using Visitor = void (*)(void* context, uint32_t index, int32_t id, std::string_view bytes,
                           const std::string& problem);
  void ReadMany(const int32_t* ids, uint32_t count, Visitor visit, void* context);

  // Every cluster of object `id`'s chain as it is on disk, for an undo record that puts the
  // object back after an interrupted rewrite: per cluster an int64 offset, an int32 size and
  // that many bytes (little-endian). Empty when the object does not exist; a chain that breaks
  // off ends the image there. Requires that no object is open.
  std::string ChainImage(int32_t id);

  // The id table's length in bytes; its length / 16 is the last id ever registered.
  uint64_t IdTableLength() const;
  int32_t LastId() const { return static_cast<int32_t>(IdTableLength() / 16); }

  bool ObjectOpen() const { return open_ != OpenKind::kNone; }
  int32_t ObjectLength() const { return first_.length; }
  int32_t cluster_size() const { return cluster_size_; }
  int highest_type() const { return highest_type_; }
  const std::string& folder() const { return folder_; }

  // The decoded form of a cluster header (layout in StoreFormat.h).
  using ClusterHeader = store_format::ClusterHeader;

 private:
  enum class OpenKind { kNone, kById, kByName };
  static constexpr int64_t kEnd = -1;

  int64_t PayloadSize(int type) const { return static_cast<int64_t>(cluster_size_) << type; }
  int TypeForSize(uint32_t size_hint) const;

  // Low-level I/O. Read* return false on a short read; Write* raise on failure.
  bool ReadAt(StoreFile* fd, int64_t offset, void* buffer, size_t n) const;
  void WriteAt(StoreFile* fd, int64_t offset, const void* bytes, size_t n, const char* what) const;
  int64_t FileSize(StoreFile* fd) const;
  bool ReadHeader(int64_t offset, ClusterHeader* header) const;
  void WriteHeader(int64_t offset, const ClusterHeader& header);
  void WriteHeaderAndPayload(int64_t offset, const ClusterHeader& header, const uint8_t* payload,
                             size_t n);

  int32_t Allocate(int type);
  int32_t Pop(int type);
  void Push(int type, int32_t cluster);
  bool Advance();
  void LinkNew();
  // Forgets the open object, keeping the lock.
  void CloseObject();
  // Writes the held-back clusters, then the slots that name them.
  void FlushAppend();
  // The clusters gathered so far, written where the last write ended.
  void WriteAppendedClusters();
  int64_t AppendStart() const;

  // Id table and deleted-id list; Register raises 3002/3003.
  void Register(int32_t id, int32_t first_cluster, int32_t node);
  bool Unregister(int32_t id);
  bool ReadSlot(int32_t id, int32_t slot[4]) const;

  // Name directory. Insert returns the node offset; Lookup -1 when absent (deleted or not).
  int32_t Insert(const std::string& name, int32_t first_cluster, int32_t id);
  int64_t LookupNode(const std::string& name, int32_t* first_cluster, int32_t* id,
                     bool* in_use) const;
  bool DeleteNode(int64_t node);

  // Opens without touching the lock; false when absent.
  bool OpenByIdLocked(int32_t id);
  bool OpenByNameLocked(const std::string& name);
  void OpenAt(int32_t first_cluster, int32_t id, OpenKind kind, const std::string& name);
  void DeleteOpenObject();
  // The first cluster of a new object with `id`, its header written, sized for `size_hint`.
  int32_t NewFirstCluster(int32_t id, uint32_t size_hint);

  void MountFiles(const std::string& folder, int32_t cluster_size, int highest_type, int mode,
                  uint32_t buffer_size);

  [[noreturn]] void Fail(int code, uint32_t line, const std::string& text,
                         const std::string& detail = {}) const;
  [[noreturn]] void FailAfterUnlock(int code, uint32_t line, const std::string& detail);

  std::string folder_;
  int32_t cluster_size_ = 0;
  int highest_type_ = 0;

  StoreEnv& env_;
  std::unique_ptr<StoreFile> geometry_fd_;
  std::unique_ptr<StoreFile> cluster_fd_;
  std::vector<std::unique_ptr<StoreFile>> free_fds_;
  std::unique_ptr<StoreFile> directory_fd_;
  std::unique_ptr<StoreFile> id_fd_;
  std::unique_ptr<StoreFile> deleted_fd_;

  std::unique_ptr<StoreFile> lock_fd_;
  bool lock_held_ = false;
  // Some file was written since the last Sync.
  mutable bool unsynced_ = false;
  bool read_only_ = false;
  bool append_only_ = false;

  OpenKind open_ = OpenKind::kNone;
  int32_t open_id_ = 0;
  std::string open_name_;
  uint8_t type_ = 255;
  int32_t first_offset_ = -1;
  ClusterHeader first_;
  int32_t current_offset_ = -1;
  ClusterHeader current_;
  int64_t position_ = kEnd;
  // The first cluster's payload as read by Open, so a whole-object read of a one-cluster
  // record costs no further read.
  std::string first_payload_;

  // Between BeginAppend and EndAppend: the next id, where the held-back clusters and slots go
  // in their files, and the end of the cluster file once they are written.
  struct AppendState {
    bool active = false;
    int32_t next_id = 0;
    int64_t clusters_at = 0;
    int64_t slots_at = 0;
    int64_t end = 0;
    std::string clusters;
    std::string slots;
  };
  AppendState append_;
};

}  // namespace quibrel
