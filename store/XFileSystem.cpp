/*
 * Implements XFileSystem, a store of byte objects kept as chains of fixed-size clusters in one
 * cluster file, linked by prev/next offsets in each cluster header. Beside it sit a geometry file,
 * one free stack per cluster type, an id table of fixed-size slots giving each id its first
 * cluster, a name directory held as a binary tree, and a deleted-id list. Mount opens or makes all
 * of these. OpenById, OpenByName and the Create calls take the folder's lock and keep it while an
 * object is open; Read, Write and ReadObject walk that object's chain, and Close or Delete release
 * the lock. ReadMany reads many ids in one locked pass, and BeginAppend, Append and EndAppend add
 * many objects in large writes under one lock.
 */
#include "store/XFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/Refusal.h"
#include "base/SourceIds.h"
#include "store/StoreCodec.h"
#include "store/StoreFormat.h"

namespace quibrel {

namespace fmt = store_format;

namespace {

// Error-log line numbers of this module, one per distinct failure site.
enum : uint32_t {
  // Each failure site passes its own value here to RaiseCode, so one logged line tells which check
  // failed.
  kLineMountOpen = 120,
  kLineGeometryDamaged = 135,
  kLineNameDirectory = 160,
  kLineIdTable = 175,
  kLineClusterMissing = 240,
  kLineClusterOverflow = 262,
  kLineNoCluster = 280,
  kLineNoType = 285,
  kLineChainBroken = 300,
  kLineFreeList = 330,
  kLineWriteFailed = 345,
  kLineRegisterGap = 410,
  kLineRegisterZero = 415,
  kLineOpenWhileOpen = 450,
  kLineOpenByNameWhileOpen = 470,
  kLineDeleteNothingOpen = 520,
  kLineDeleteFailed = 530,
};

// Message texts handed to Fail and RaiseCode; Fail adds the detail in parentheses and the folder
// after them.
const char kMountFailed[] = "Файловая система не может быть смонтирована";
const char kDamaged[] = "Файловая система повреждена";
const char kNoCluster[] = "Кластер не существует";
const char kClusterOverflow[] = "Размер кластера превышен";
const char kNoStartPosition[] = "Позиция стартового кластера неустановлена";
const char kNoStartType[] = "Стартовый кластер неустановленного типа";
const char kChainBroken[] = "Связь между кластерами нарушена";
const char kInfoDamaged[] = "Информация о файловой системе повреждена";

using store_codec::EncodeHeader;
using store_codec::GetI32;
using store_codec::PutI32;

XFileSystem::ClusterHeader DecodeHeader(const uint8_t* in) { return store_codec::DecodeHeader(in); }

// Read-write when the file allows it, otherwise read-only (a store on a read-only disk, or
// files the user may only read), so that such a store can still be read. `*read_only` is set
// when the fallback was taken; errno holds the reason when nothing could be opened.
std::unique_ptr<StoreFile> OpenFile(StoreEnv& env, const std::string& path, bool create,
                                    bool* read_only = nullptr) {
  // env.Open returns an error number, not a file, on failure; it is copied into errno so callers
  // can report the reason after a nullptr.
  std::unique_ptr<StoreFile> file;
  const int error = env.Open(path, StoreEnv::kWrite | StoreEnv::kReadIfRefused | (create ? StoreEnv::kCreate : 0), &file);
  if (error != 0) {
    errno = error;
    return nullptr;
  }
  // The flag is only ever set here, never cleared, so one fallback among several files marks the
  // whole mount read-only.
  if (file->read_only() && read_only) *read_only = true;
  return file;
}

bool DiskRefused(int error) { return DiskRefusedWrite(error); }

}  // namespace

XFileSystem::~XFileSystem() {
  // Unmount may raise through Close or Unlock; a destructor must not let that escape, so it is
  // swallowed here.
  try {
    Unmount();
  } catch (...) {
  }
}

void XFileSystem::Fail(int code, uint32_t line, const std::string& text,
                       const std::string& detail) const {
  // Builds "text (detail): folder"; an empty detail or an unmounted folder leaves that part out.
  std::string message = text;
  if (!detail.empty()) message += " (" + detail + ")";
  if (!folder_.empty()) message += ": " + folder_;
  RaiseCode(source::kXFileSystem, line, message, code, text);
}

void XFileSystem::FailAfterUnlock(int code, uint32_t line, const std::string& detail) {
  // The lock is let go before raising, so an operation that fails mid-way does not keep the store
  // locked for the next one.
  Unlock();
  std::string message = "Store error " + std::to_string(code) + " (" + detail + ")";
  if (!folder_.empty()) message += ": " + folder_;
  RaiseCode(source::kXFileSystem, line, message, code);
}

// --- low-level I/O ---

bool XFileSystem::ReadAt(StoreFile* fd, int64_t offset, void* buffer, size_t n) const {
  // A short read counts as failure, so callers never look at bytes past the end of the file.
  return offset >= 0 && fd->ReadAt(offset, buffer, n) == static_cast<int64_t>(n);
}

void XFileSystem::WriteAt(StoreFile* fd, int64_t offset, const void* bytes, size_t n,
                          const char* what) const {
  // Set before the write, so even a failed or partial write leaves Sync with something to flush.
  if (offset < 0) Fail(21, kLineWriteFailed, kInfoDamaged, std::string("negative offset in ") + what);
  unsynced_ = true;
  const int error = fd->WriteAt(offset, bytes, n);
  if (error == 0) return;
  // A full or read-only disk is named as such: the store itself is not damaged by it.
  if (DiskRefused(error)) {
    const std::string text = std::string("Cannot write ") + what + ": " + std::strerror(error);
    RaiseSystemCode(source::kXFileSystem, kLineWriteFailed, folder_.empty() ? text : text + ": " + folder_, 21, text,
                    error);
  }
  Fail(21, kLineWriteFailed, kInfoDamaged, std::string("cannot write ") + what + ": " + std::strerror(error));
}

// A negative size from the file is treated as empty.
int64_t XFileSystem::FileSize(StoreFile* fd) const { return std::max<int64_t>(0, fd->Size()); }

bool XFileSystem::ReadHeader(int64_t offset, ClusterHeader* header) const {
  uint8_t raw[fmt::kClusterHeaderSize];
  if (!ReadAt(cluster_fd_.get(), offset, raw, sizeof raw)) return false;
  *header = DecodeHeader(raw);
  return true;
}

void XFileSystem::WriteHeader(int64_t offset, const ClusterHeader& header) {
  WriteHeaderAndPayload(offset, header, nullptr, 0);
}

void XFileSystem::WriteHeaderAndPayload(int64_t offset, const ClusterHeader& header,
                                        const uint8_t* payload, size_t n) {
  // A type above highest_type_ is checked against type 0's payload size; more bytes than one
  // cluster's payload fail with code 18.
  if (n > static_cast<size_t>(PayloadSize(header.type <= highest_type_ ? header.type : 0)))
    Fail(18, kLineClusterOverflow, kClusterOverflow);
  // Header and payload are built in one buffer so each cluster update is a single write.
  std::string buffer(fmt::kClusterHeaderSize + n, '\0');
  auto* raw = reinterpret_cast<uint8_t*>(buffer.data());
  EncodeHeader(header, raw);
  if (n > 0) std::memcpy(raw + fmt::kClusterHeaderSize, payload, n);
  WriteAt(cluster_fd_.get(), offset, raw, buffer.size(), "a cluster");
  // The cached copies of the first and current headers follow every header written at their
  // offsets, so later steps never work from stale links or counts.
  if (offset == first_offset_) first_ = header;
  if (offset == current_offset_) current_ = header;
}

// --- mount ---

void XFileSystem::Mount(const std::string& folder, int32_t cluster_size, int highest_type,
                        int mode, uint32_t buffer_size) {
  // A write refused while the files are made (a full disk) leaves nothing mounted.
  try {
    // On any failure everything opened so far is closed, but folder_ is set again so later error
    // messages still name the folder.
    MountFiles(folder, cluster_size, highest_type, mode, buffer_size);
  } catch (...) {
    Unmount();
    folder_ = folder;
    throw;
  }
}

void XFileSystem::MountFiles(const std::string& folder, int32_t cluster_size, int highest_type,
                             int mode, uint32_t buffer_size) {
  // A mount always starts from nothing, so mounting twice drops the earlier files first.
  Unmount();
  folder_ = folder;
  const std::string base = folder + "/";
  const std::string geometry = base + fmt::kGeometryFile;
  uint8_t raw[fmt::kGeometrySize];
  // True only when this mount took the lock to make a new store's files; it is let go once the
  // files exist.
  bool first_use_locked = false;

  // Closes whatever was opened, keeps the folder for the message, then raises the given code.
  auto fail_mount = [&](int code, uint32_t line, const char* text, const std::string& detail) {
    Unmount();
    folder_ = folder;
    Fail(code, line, text, detail);
  };
  // A file the system would not open or make (a full disk, no permission) is no damage: the
  // code says so, and the error number lets a program name the reason.
  auto fail_mount_system = [&](int error, const std::string& text, const std::string& what) {
    // An error that is not a refused write is reported as an ordinary mount failure (code 16); a
    // refused one is raised as a system error carrying its error number.
    if (!DiskRefused(error)) fail_mount(16, kLineMountOpen, kMountFailed, what + ": " + std::strerror(error));
    Unmount();
    folder_ = folder;
    RaiseSystemCode(source::kXFileSystem, kLineMountOpen,
                    text + " (" + what + ": " + std::strerror(error) + "): " + folder, 16, text, error);
  };

  // A cluster size of -1 means mount an existing store only: its geometry is read, never made.
  if (cluster_size == -1) {
    geometry_fd_ = (OpenFile(env_, geometry, false));
    if (!(geometry_fd_ != nullptr)) fail_mount(16, kLineMountOpen, kMountFailed, "no geometry file");
    if (FileSize(geometry_fd_.get()) != fmt::kGeometrySize || !ReadAt(geometry_fd_.get(), 0, raw, sizeof raw))
      fail_mount(16, kLineGeometryDamaged, kDamaged, "geometry file is not 5 bytes");
    // The geometry is a 4-byte cluster size followed by one byte giving the highest cluster type.
    cluster_size = GetI32(raw);
    highest_type = raw[4];
  } else {
    auto open_geometry = [&] {
      geometry_fd_ = (OpenFile(env_, geometry, false, &read_only_));
      // A geometry file shorter than its 5 bytes beside an empty cluster file is a first use
      // that was cut short (an older version wrote it in place, and a full disk left it empty):
      // the store holds nothing yet, so it is made again rather than refused for ever.
      if ((geometry_fd_ != nullptr) && FileSize(geometry_fd_.get()) < fmt::kGeometrySize) {
        if (env_.SizeOf(base + fmt::kClusterFile) == 0) geometry_fd_.reset();
      }
    };
    // First try without the lock; only when no usable geometry is found is the lock taken and the
    // check repeated.
    open_geometry();
    if (!(geometry_fd_ != nullptr)) {
      // Two stores making the same new folder at once would each write the geometry and the
      // empty lists; under the store's lock the second finds the first one's files instead.
      Lock();
      // Records whether Lock actually succeeded, since it returns quietly when the lock file
      // cannot be made or locked.
      first_use_locked = lock_held_;
      open_geometry();
    }
    if ((geometry_fd_ != nullptr)) {
      if (FileSize(geometry_fd_.get()) != fmt::kGeometrySize ||
          !ReadAt(geometry_fd_.get(), 0, raw, sizeof raw))
        fail_mount(16, kLineGeometryDamaged, kDamaged, "geometry file is not 5 bytes");
      cluster_size = GetI32(raw);
      highest_type = raw[4];
    } else {
      // An out-of-range highest type falls back to 0, a single cluster type.
      if (highest_type < 0 || highest_type > 254) highest_type = 0;
      PutI32(raw, cluster_size);
      raw[4] = static_cast<uint8_t>(highest_type);
      // Written whole under a temporary name and renamed, so the geometry file exists only
      // complete: a full disk leaves no half-made store behind.
      const int error = env_.WriteWholeFile(geometry, std::string(reinterpret_cast<const char*>(raw), sizeof raw));
      if (error != 0)
        fail_mount_system(error, std::string("Cannot create the store's files: ") + std::strerror(error), "geometry");
      geometry_fd_ = (OpenFile(env_, geometry, false, &read_only_));
      if (!(geometry_fd_ != nullptr)) fail_mount_system(errno, kMountFailed, "geometry");
    }
  }
  // Whether read from disk or given by the caller, the geometry is checked before any file is
  // opened with it.
  if (!store_codec::GeometryPossible(cluster_size, highest_type))
    fail_mount(16, kLineGeometryDamaged, kDamaged, "impossible geometry");
  cluster_size_ = cluster_size;
  highest_type_ = highest_type;
  // Names made here must be durable before any write into them is: a synced file whose name a
  // power loss forgets is lost with everything in it.
  bool made = false;
  // `made` becomes true when any of the store's files is missing, and so is about to be created by
  // the opens below.
  for (const std::string& name : {std::string(fmt::kClusterFile), std::string(fmt::kNameDirectoryFile),
                                  std::string(fmt::kIdTableFile), std::string(fmt::kDeletedIdsFile)})
    made = made || !env_.Exists(base + name);
  // There is one free-list file per cluster type, from type 0 up to the highest.
  for (int t = 0; t <= highest_type_; ++t) made = made || !env_.Exists(base + fmt::kFreeListPrefix + std::to_string(t));

  cluster_fd_ = (OpenFile(env_, base + fmt::kClusterFile, true, &read_only_));
  if (!(cluster_fd_ != nullptr)) fail_mount_system(errno, kMountFailed, "cluster file");
  for (int t = 0; t <= highest_type_; ++t) {
    std::unique_ptr<StoreFile> fd = OpenFile(env_, base + fmt::kFreeListPrefix + std::to_string(t), true, &read_only_);
    if (!fd) fail_mount_system(errno, kMountFailed, "free list");
    // A new free list gets a 4-byte top of 0, which Pop reads as an empty stack.
    if (FileSize(fd.get()) == 0 && !read_only_) {
      uint8_t zero[4] = {0, 0, 0, 0};
      WriteAt(fd.get(), 0, zero, 4, "a free list");
    }
    free_fds_.push_back(std::move(fd));
  }
  directory_fd_ = (OpenFile(env_, base + fmt::kNameDirectoryFile, true, &read_only_));
  // A missing name directory is reported with store code 3000, and a missing id table or
  // deleted-id list with 3001.
  if (!(directory_fd_ != nullptr)) {
    Unmount();
    folder_ = folder;
    RaiseCode(source::kXFileSystem, kLineNameDirectory, "Store error 3000 (name directory): " + folder, 3000);
  }
  id_fd_ = (OpenFile(env_, base + fmt::kIdTableFile, true, &read_only_));
  deleted_fd_ = (OpenFile(env_, base + fmt::kDeletedIdsFile, true, &read_only_));
  {
    // Empty when just made, or when a full disk stopped the first use before its count.
    if ((deleted_fd_ != nullptr) && FileSize(deleted_fd_.get()) == 0 && !read_only_) {
      uint8_t zero[4] = {0, 0, 0, 0};
      WriteAt(deleted_fd_.get(), 0, zero, 4, "the deleted-id list");
    }
  }
  if (!(id_fd_ != nullptr) || !(deleted_fd_ != nullptr)) {
    Unmount();
    folder_ = folder;
    RaiseCode(source::kXFileSystem, kLineIdTable, "Store error 3001 (id table): " + folder, 3001);
  }
  // Only when files were made: their data is flushed, then the folder itself, so the new names
  // survive a power loss with their contents.
  if (made && !read_only_) {
    Sync();
    if (const int error = env_.SyncFolder(folder); error != 0)
      fail_mount(16, kLineMountOpen, kMountFailed, std::string("folder: ") + std::strerror(error));
  }
  if (first_use_locked) Unlock();
  // A fresh mount has no object open.
  open_ = OpenKind::kNone;
}

void XFileSystem::Unmount() {
  // Pending append buffers are dropped, not written.
  append_ = AppendState{};
  if (open_ != OpenKind::kNone) Close();
  Unlock();
  // The lock file is kept open between operations and only let go here.
  lock_fd_.reset();
  read_only_ = false;
  geometry_fd_.reset();
  cluster_fd_.reset();
  free_fds_.clear();
  directory_fd_.reset();
  id_fd_.reset();
  deleted_fd_.reset();
  // Set again after the resets, so the object state is none whatever Close did.
  open_ = OpenKind::kNone;
}

uint64_t XFileSystem::IdTableLength() const {
  // Before the id table is open, the table counts as empty.
  if (!(id_fd_ != nullptr)) return 0;
  return static_cast<uint64_t>(FileSize(id_fd_.get()));
}

// Picks the smallest type below the highest whose payload holds size_hint; anything larger, and
// any hint when there is only one type, gets the highest type.
int XFileSystem::TypeForSize(uint32_t size_hint) const {
  for (int t = 0; t < highest_type_; ++t)
    if (static_cast<int64_t>(size_hint) <= PayloadSize(t)) return t;
  return highest_type_;
}

void XFileSystem::Sync() {
  // Nothing written since the last flush means nothing to sync.
  if (!unsynced_) return;
  std::vector<StoreFile*> files{cluster_fd_.get()};
  for (auto& f : free_fds_) files.push_back(f.get());
  files.insert(files.end(), {directory_fd_.get(), id_fd_.get(), deleted_fd_.get()});
  for (StoreFile* f : files) {
    // Files not open and files opened read-only are passed over.
    if (f == nullptr || f->read_only()) continue;
    const int error = f->Sync();
    // A failed flush raises code 21 before unsynced_ is cleared, so the next Sync tries again.
    if (error != 0) Fail(21, kLineWriteFailed, std::string("Cannot flush the store to disk: ") + std::strerror(error));
  }
  // Only reached when every file flushed.
  unsynced_ = false;
}

// --- lock ---

void XFileSystem::Lock() {
  // The lock is not counted: a second Lock is a no-op and one Unlock releases it.
  if (lock_held_) return;
  if (!(lock_fd_ != nullptr)) {
    // The lock file sits next to the folder: its path is the folder path without trailing slashes
    // plus the lock suffix.
    std::string path = folder_;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += fmt::kLockSuffix;
    // Made when missing; kept open until Unmount, so each operation costs only the lock calls.
    // A folder nobody may write (a read-only disk) gets none: nothing can change there.
    if (env_.Open(path, StoreEnv::kWrite | StoreEnv::kCreate | StoreEnv::kNoFollow | StoreEnv::kReadIfRefused,
                  &lock_fd_) != 0)
      return;
  }
  // The lock belongs to this open file, not the process, so two stores in one process exclude
  // each other just as two processes do.
  if (lock_fd_->Lock(StoreFile::LockKind::kExclusive, true) != 0) return;
  // Only set when the lock was really taken; every failure above returns with lock_held_ false and
  // the operation going on unlocked.
  lock_held_ = true;
}

void XFileSystem::Unlock() {
  // Unlock is harmless when nothing is held.
  if (lock_held_ && lock_fd_ != nullptr) lock_fd_->Unlock();
  lock_held_ = false;
}

// --- free stacks and allocation ---

int32_t XFileSystem::Pop(int type) {
  // The stack file holds a 4-byte top at offset 0, the offset of the top entry, with entries at 4,
  // 8 and so on; a top of 0 means empty.
  StoreFile* fd = free_fds_.at(static_cast<size_t>(type)).get();
  uint8_t raw[4];
  if (!ReadAt(fd, 0, raw, 4)) Fail(21, kLineFreeList, kInfoDamaged, "free list has no top");
  int32_t top = GetI32(raw);
  // -1 tells Allocate the stack is empty and a cluster must be added at the file's end.
  if (top == 0) return -1;
  // A top that does not point at a readable entry inside the file is damage.
  if (top < 4 || !store_codec::FreeTopValid(top, FileSize(fd)) || !ReadAt(fd, top, raw, 4))
    Fail(21, kLineFreeList, kInfoDamaged, "free list top " + std::to_string(top) + " outside its file");
  int32_t entry = GetI32(raw);
  uint8_t lowered[4];
  // Pops by lowering the top by one entry: a top of 8 reads the entry at 8 and leaves 4. The entry
  // itself stays in the file.
  PutI32(lowered, top - 4);
  WriteAt(fd, 0, lowered, 4, "a free list");
  return entry;
}

void XFileSystem::Push(int type, int32_t cluster) {
  StoreFile* fd = free_fds_.at(static_cast<size_t>(type)).get();
  uint8_t raw[4];
  if (!ReadAt(fd, 0, raw, 4)) Fail(21, kLineFreeList, kInfoDamaged, "free list has no top");
  int32_t top = GetI32(raw);
  // The check against INT32_MAX keeps top + 4, and the offset written past it, from overflowing.
  if (!store_codec::FreeTopValid(top, FileSize(fd)) || top > INT32_MAX - 8)
    Fail(21, kLineFreeList, kInfoDamaged, "free list top " + std::to_string(top) + " outside its file");
  top += 4;
  PutI32(raw, cluster);
  // The new entry is written before the top that makes it reachable, so a top on disk never points
  // at an entry not yet written.
  WriteAt(fd, top, raw, 4, "a free list");
  PutI32(raw, top);
  WriteAt(fd, 0, raw, 4, "a free list");
}

// Returns the offset of a cluster ready for the given type, either reused from the free stack or
// appended as a zeroed cluster at the end of the file.
int32_t XFileSystem::Allocate(int type) {
  if (type < 0 || type > highest_type_) Fail(19, kLineNoType, kNoStartType);
  // In append-only mode the free stack is passed over and every cluster goes at the end.
  int32_t x = append_only_ ? -1 : Pop(type);
  if (x == -1) {
    int64_t end = FileSize(cluster_fd_.get());
    int64_t size = fmt::kClusterHeaderSize + PayloadSize(type);
    // A process killed while appending a cluster can leave part of one at the end of the file:
    // the kernel may stop a write short once a fatal signal is pending. With a single cluster
    // size, start on the next cluster boundary, after the torn piece, which then stays a whole
    // unused cluster. Starting at the raw end would put this cluster and every later one off
    // the boundaries where the checker and any other reader of the file expect clusters.
    if (highest_type_ == 0) end = (end + size - 1) / size * size;
    // Offsets are 32-bit in headers and slots, so the cluster file may not grow past INT32_MAX.
    if (end + size > INT32_MAX) Fail(17, kLineClusterMissing, kNoCluster, "cluster file is full");
    // A whole zeroed cluster, so the file never ends in a partial one.
    std::string zeros(static_cast<size_t>(size), '\0');
    // The blank cluster carries its type in its header, so the file never holds a cluster of
    // unknown type.
    ClusterHeader blank;
    blank.type = static_cast<uint8_t>(type);
    EncodeHeader(blank, reinterpret_cast<uint8_t*>(zeros.data()));
    WriteAt(cluster_fd_.get(), end, zeros.data(), zeros.size(), "a new cluster");
    return static_cast<int32_t>(end);
  }
  ClusterHeader hx;
  if (x < 0 || !ReadHeader(x, &hx))
    Fail(17, kLineClusterMissing, kNoCluster, "free cluster " + std::to_string(x));
  // A freed object's whole chain is pushed as one entry; taking its first cluster pushes the rest
  // of the chain back as a new entry, after checking that the next cluster links back to this one.
  if (hx.next == -1) return x;
  ClusterHeader hy;
  if (hx.next < 0 || !ReadHeader(hx.next, &hy))
    Fail(17, kLineClusterMissing, kNoCluster, "cluster " + std::to_string(hx.next));
  if (hy.prev != x) Fail(20, kLineChainBroken, kChainBroken, "free cluster " + std::to_string(x));
  Push(type, hx.next);
  return x;
}

bool XFileSystem::Advance() {
  // Returns false at the chain's end; a link that leads outside the file or fails LinkProblem
  // raises instead.
  if (current_.next == -1) return false;
  ClusterHeader next;
  if (current_.next < 0 || !ReadHeader(current_.next, &next))
    Fail(17, kLineClusterMissing, kNoCluster, "cluster " + std::to_string(current_.next));
  if (store_codec::LinkProblem({cluster_size_, highest_type_}, next, current_offset_, type_) != store_codec::Link::kOk)
    Fail(20, kLineChainBroken, kChainBroken, "cluster " + std::to_string(current_.next));
  current_offset_ = current_.next;
  current_ = next;
  // When the step lands on the first cluster, first_ takes the header read from disk but keeps its
  // own length.
  if (current_offset_ == first_offset_) {
    int32_t length = first_.length;
    first_ = next;
    first_.length = length;
  }
  return true;
}

void XFileSystem::LinkNew() {
  // Allocates a cluster of the object's own type and makes it the chain's new end.
  int32_t n = Allocate(type_);
  ClusterHeader fresh;
  fresh.used = 0;
  fresh.type = type_;
  fresh.prev = current_offset_;
  fresh.next = -1;
  fresh.length = 0;
  // The new cluster is written before the old end is linked to it, so the chain never points at an
  // unwritten cluster.
  WriteHeader(n, fresh);
  ClusterHeader linked = current_;
  linked.next = n;
  // The first cluster's length is taken from first_, which holds the object's length as Write
  // keeps it.
  if (current_offset_ == first_offset_) linked.length = first_.length;
  WriteHeader(current_offset_, linked);
  current_offset_ = n;
  current_ = fresh;
}

// --- stream access ---

void XFileSystem::Write(const void* bytes, uint32_t n) {
  // A zero-byte write changes nothing and needs no object open.
  if (n == 0) return;
  if (open_ == OpenKind::kNone || current_offset_ < 0) Fail(19, kLineNoCluster, kNoStartPosition);
  if (type_ > highest_type_) Fail(19, kLineNoType, kNoStartType);
  // k_size is the payload of one cluster of this object's type; positions are split into a cluster
  // by q / k_size and an offset in it by q % k_size.
  const int64_t k_size = PayloadSize(type_);
  const int64_t old_length = first_.length;
  auto* src = static_cast<const uint8_t*>(bytes);

  int64_t p;
  // At the end, writing continues after the last byte; if the current cluster is full a new one is
  // linked first, so the write starts at its payload start.
  if (position_ == kEnd) {
    if (current_.used >= k_size) LinkNew();
    p = old_length;
  } else {
    p = position_;
  }
  const int64_t end = p + n;
  // The object's length is stored as int32, so no write may end past INT32_MAX.
  if (end > INT32_MAX) Fail(18, kLineClusterOverflow, kClusterOverflow, "object too long");

  int64_t q = p;
  uint32_t left = n;
  bool first_piece = true;
  while (left > 0) {
    // Every piece after the first moves to the next cluster, linking a new one when the chain
    // ends.
    if (!first_piece && !Advance()) LinkNew();
    first_piece = false;
    const int64_t i = q % k_size;
    const int64_t k = std::min<int64_t>(left, k_size - i);
    ClusterHeader h = current_;
    // A full piece fills its cluster; a piece that reaches or passes the old end sets used to its
    // own end; a piece wholly inside old content keeps the cluster's used count.
    if (k == k_size) {
      h.used = static_cast<uint16_t>(k_size);
    } else if (q + k >= old_length) {
      h.used = static_cast<uint16_t>(i + k);
    }
    const bool last_piece = (left == k);
    // The length in the first cluster's header only grows when the last piece reaches or passes
    // the old end.
    if (current_offset_ == first_offset_) {
      h.length = (last_piece && end >= old_length) ? static_cast<int32_t>(end) : first_.length;
    }
    // A piece starting at the payload start goes out with its header in one write; a piece inside
    // the payload writes its bytes, then the header.
    if (i == 0) {
      WriteHeaderAndPayload(current_offset_, h, src, static_cast<size_t>(k));
    } else {
      WriteAt(cluster_fd_.get(), current_offset_ + fmt::kClusterHeaderSize + i, src,
              static_cast<size_t>(k), "a cluster");
      WriteHeader(current_offset_, h);
    }
    if (current_offset_ == first_offset_) first_.length = h.length;
    src += k;
    q += k;
    left -= static_cast<uint32_t>(k);
  }
  // When the first cluster was not rewritten, the new length is patched into its header with a
  // 4-byte write. Example with 100-byte payloads: appending 80 bytes to a 150-byte object fills
  // the second cluster to 100, links a third with 30, and then writes 230 here.
  if (end >= old_length && first_.length != end) {
    first_.length = static_cast<int32_t>(end);
    uint8_t raw[4];
    PutI32(raw, first_.length);
    WriteAt(cluster_fd_.get(), first_offset_ + fmt::kHeaderLength, raw, 4, "a cluster");
  }
  // An overwrite inside old content leaves the position after it; ending on a cluster boundary
  // moves current_ on so the position lies in current_.
  if (end < old_length) {
    position_ = end;
    if (end % k_size == 0) Advance();
  } else {
    position_ = kEnd;
  }
  // The object's bytes changed, so the first payload kept since the open is dropped and ReadObject
  // reads from the file.
  first_payload_.clear();
}

uint32_t XFileSystem::Read(void* buffer, uint32_t n) {
  // Nothing open, a position at the end, or a zero count return 0 with nothing read.
  if (open_ == OpenKind::kNone || position_ == kEnd || n == 0) return 0;
  const int64_t k_size = PayloadSize(type_);
  auto* dst = static_cast<uint8_t*>(buffer);
  // The buffer is zeroed first, so any part past a cluster's used bytes reads as zeros.
  std::memset(dst, 0, n);
  int64_t q = position_;
  uint32_t left = n;
  while (left > 0) {
    const int64_t i = q % k_size;
    const int64_t k = std::min<int64_t>(left, k_size - i);
    // Only the bytes the cluster actually holds, from offset i on, are read from the file.
    const int64_t have = std::min<int64_t>(k, std::max<int64_t>(0, current_.used - i));
    if (have > 0 &&
        !ReadAt(cluster_fd_.get(), current_offset_ + fmt::kClusterHeaderSize + i, dst, static_cast<size_t>(have)))
      Fail(17, kLineClusterMissing, kNoCluster, "cluster " + std::to_string(current_offset_));
    dst += k;
    q += k;
    left -= static_cast<uint32_t>(k);
    if (left > 0 && !Advance()) break;
  }
  const int64_t p = position_ + n;
  // Reaching the object's length puts the position at the end; otherwise a read ending on a
  // cluster boundary moves current_ to the next cluster.
  if (p >= first_.length) {
    position_ = kEnd;
  } else {
    position_ = p;
    if (p % k_size == 0) Advance();
  }
  return n;
}

std::string XFileSystem::ReadObject() {
  std::string out;
  if (open_ == OpenKind::kNone) return out;
  const int64_t k_size = PayloadSize(type_);
  const int64_t length = first_.length;
  // An object cannot be longer than the cluster file holding it; a larger claim is damage and
  // must not turn into a huge allocation.
  if (length < 0 || length > FileSize(cluster_fd_.get()))
    Fail(21, kLineChainBroken, kInfoDamaged, "object length " + std::to_string(length));
  // The whole object is always read from its first cluster, wherever the position stood.
  if (current_offset_ != first_offset_) {
    current_offset_ = first_offset_;
    current_ = first_;
  }
  position_ = 0;
  // The reserve is capped at 1 MiB; a longer object grows as clusters are read.
  out.reserve(static_cast<size_t>(std::min<int64_t>(length, 1 << 20)));
  bool first = true;
  while (static_cast<int64_t>(out.size()) < length) {
    if (!first && !Advance())
      Fail(17, kLineClusterMissing, kNoCluster, "chain ends before the object's length");
    int64_t want = std::min<int64_t>(length - static_cast<int64_t>(out.size()), k_size);
    // Each cluster must hold at least the bytes still wanted, up to one payload, and never more
    // than one payload.
    if (current_.used > k_size || current_.used < want)
      Fail(20, kLineChainBroken, kChainBroken, "cluster " + std::to_string(current_offset_) + " used bytes");
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(want));
    // The first cluster's payload kept by OpenAt is used when it covers what is wanted, saving a
    // read.
    if (first && static_cast<int64_t>(first_payload_.size()) >= want) {
      std::memcpy(out.data() + at, first_payload_.data(), static_cast<size_t>(want));
    } else if (!ReadAt(cluster_fd_.get(), current_offset_ + fmt::kClusterHeaderSize, out.data() + at,
                       static_cast<size_t>(want))) {
      Fail(17, kLineClusterMissing, kNoCluster, "cluster " + std::to_string(current_offset_));
    }
    first = false;
  }
  // After a whole-object read the stream stands at its end.
  position_ = kEnd;
  return out;
}

void XFileSystem::ReadMany(const int32_t* ids, uint32_t count, Visitor visit, void* context) {
  // Batch reads use the open-object state themselves, so an object already open fails with code
  // 3003.
  if (open_ != OpenKind::kNone) FailAfterUnlock(3003, kLineOpenWhileOpen, "read while an object is open");
  struct Wanted {
    uint32_t index;
    int32_t id;
    int32_t first;
  };
  Lock();
  // The slots of every id asked for, from one read of the table up to the largest one.
  const int64_t last = static_cast<int64_t>(IdTableLength() / fmt::kSlotSize);
  int64_t top = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (ids[i] > 0 && ids[i] <= last) top = std::max<int64_t>(top, ids[i]);
  std::string table(static_cast<size_t>(top * fmt::kSlotSize), '\0');
  // When the table cannot be read it is emptied, and every id is then passed over as not there.
  if (top > 0 && !ReadAt(id_fd_.get(), 0, table.data(), table.size())) table.clear();
  std::vector<Wanted> wanted;
  wanted.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t k = ids[i];
    // Ids of 0 or below, past the table, or with an empty slot (-1) are left out and never reach
    // the visitor.
    if (k <= 0 || k * fmt::kSlotSize > static_cast<int64_t>(table.size())) continue;
    const int32_t first = GetI32(reinterpret_cast<const uint8_t*>(table.data()) + (k - 1) * fmt::kSlotSize);
    if (first != -1) wanted.push_back({i, ids[i], first});
  }
  table.clear();
  table.shrink_to_fit();

  // Visit in cluster order so that neighbouring records come from one read. When that is
  // already the order asked for (a tree as imported), each record goes to the visitor straight
  // from the read; otherwise the results are kept and handed over in the order asked for.
  const bool in_order = std::is_sorted(wanted.begin(), wanted.end(),
                                       [](const Wanted& a, const Wanted& b) { return a.first < b.first; });
  std::vector<size_t> order(wanted.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!in_order)
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return wanted[a].first < wanted[b].first; });
  // Results are only held in memory when they must be reordered before the visitor sees them.
  std::vector<std::string> bytes(in_order ? 0 : wanted.size());
  std::vector<std::string> problems(in_order ? 0 : wanted.size());
  const std::string no_problem;
  // In order, each result goes to the visitor at once; otherwise its bytes and problem are kept at
  // its place in wanted.
  auto deliver = [&](size_t w, std::string_view record, std::string problem) {
    if (in_order) return visit(context, wanted[w].index, wanted[w].id, record, problem.empty() ? no_problem : problem);
    bytes[w].assign(record.data(), record.size());
    problems[w] = std::move(problem);
  };

  const int64_t file_size = FileSize(cluster_fd_.get());
  const int64_t cluster_bytes = fmt::kClusterHeaderSize + PayloadSize(0);
  constexpr int64_t kWindow = 1 << 20;
  // One buffer for every window, never zero-filled: only what a read put there is looked at.
  std::unique_ptr<char[]> window(new char[static_cast<size_t>(kWindow + cluster_bytes)]);
  int64_t window_start = 0;
  int64_t window_size = 0;
  try {
    for (size_t n = 0; n < order.size(); ++n) {
      const Wanted& w = wanted[order[n]];
      const int64_t at = w.first;
      // A first cluster whose header lies outside the file is reported as that record's problem,
      // not raised.
      if (at < 0 || at + fmt::kClusterHeaderSize > file_size) {
        deliver(order[n], {}, std::string(kNoCluster) + " (first cluster " + std::to_string(at) + ")");
        continue;
      }
      // A new window is read only when this record's first cluster is not wholly inside the
      // current one.
      if (at < window_start || at + cluster_bytes > window_start + window_size) {
        // Stretch the window over the following records while they lie close together.
        int64_t end = std::min(at + cluster_bytes, file_size);
        for (size_t m = n + 1; m < order.size(); ++m) {
          const int64_t next = wanted[order[m]].first;
          // The window stops growing at a record that lies back before its last cluster, more than
          // four clusters past its end, or that would push it past kWindow. With cluster size C:
          // records at 0 and C give one window of 2C.
          if (next < end - cluster_bytes || next - end > 4 * cluster_bytes || next + cluster_bytes - at > kWindow) break;
          end = std::min(next + cluster_bytes, file_size);
        }
        window_start = at;
        window_size = end - at;
        if (!ReadAt(cluster_fd_.get(), at, window.get(), static_cast<size_t>(window_size))) {
          window_size = 0;
          deliver(order[n], {}, std::string(kNoCluster) + " (first cluster " + std::to_string(at) + ")");
          continue;
        }
      }
      const auto* raw = reinterpret_cast<const uint8_t*>(window.get()) + (at - window_start);
      const ClusterHeader h = DecodeHeader(raw);
      // in_window is how many payload bytes of this cluster the window holds.
      const int64_t in_window = window_start + window_size - at - fmt::kClusterHeaderSize;
      // A type-0 record whose whole length fits in its first cluster's used bytes is passed
      // straight from the window.
      if (h.type == 0 && h.length >= 0 && h.length <= h.used && h.used <= PayloadSize(0) && h.length <= in_window) {
        deliver(order[n], std::string_view(reinterpret_cast<const char*>(raw + fmt::kClusterHeaderSize), static_cast<size_t>(h.length)), {});
        continue;
      }
      // Longer objects, other cluster types and anything odd take the checked chain walk.
      std::string whole;
      std::string problem;
      try {
        // Any other record goes through OpenAt and ReadObject with their checks; a store error
        // becomes that record's problem instead of ending the batch.
        OpenAt(w.first, w.id, OpenKind::kById, {});
        whole = ReadObject();
      } catch (const ErrorCode& e) {
        problem = e.what();
      }
      // Only the object state is reset here, not Close, so the lock stays held for the rest of the
      // batch.
      open_ = OpenKind::kNone;
      deliver(order[n], whole, std::move(problem));
    }
  } catch (...) {
    // Any other failure lets the lock go before passing on.
    Close();
    throw;
  }
  // The lock is let go before buffered results are handed over, so out-of-order visits run
  // unlocked while in-order ones run under the lock.
  Close();
  if (!in_order)
    for (size_t i = 0; i < wanted.size(); ++i) visit(context, wanted[i].index, wanted[i].id, bytes[i], problems[i]);
}

// Returns the raw clusters of id's chain, each as an 8-byte offset (lowest byte first), a 4-byte
// size and the cluster's bytes, for diagnosis; an unknown id gives an empty string.
std::string XFileSystem::ChainImage(int32_t id) {
  std::string image;
  // The lock state from before is kept, so a caller already holding the lock still holds it
  // afterwards.
  const bool locked = lock_held_;
  Lock();
  int32_t slot[4];
  if (ReadSlot(id, slot)) {
    const int64_t file_size = FileSize(cluster_fd_.get());
    // Each step takes a distinct cluster, so a looping chain ends after this many.
    int64_t steps = file_size / (fmt::kClusterHeaderSize + PayloadSize(0)) + 1;
    int64_t at = slot[0];
    while (at >= 0 && steps-- > 0) {
      ClusterHeader h;
      // The walk stops quietly at an unreadable header or an unknown type, returning what it has
      // so far.
      if (!ReadHeader(at, &h) || h.type > highest_type_) break;
      const int64_t size = fmt::kClusterHeaderSize + PayloadSize(h.type);
      // A cluster cut short by the end of the file is copied only up to that end.
      std::string cluster(static_cast<size_t>(std::min(size, file_size - at)), '\0');
      if (!ReadAt(cluster_fd_.get(), at, cluster.data(), cluster.size())) break;
      uint8_t raw[12];
      for (int b = 0; b < 8; ++b) raw[b] = static_cast<uint8_t>(static_cast<uint64_t>(at) >> (8 * b));
      PutI32(raw + 8, static_cast<int32_t>(cluster.size()));
      image.append(reinterpret_cast<const char*>(raw), sizeof raw);
      image += cluster;
      at = h.next;
    }
  }
  if (!locked) Unlock();
  return image;
}

// --- id table ---

bool XFileSystem::ReadSlot(int32_t id, int32_t slot[4]) const {
  // Ids start at 1; id N's slot sits at (N - 1) times the slot size.
  if (id <= 0) return false;
  uint8_t raw[fmt::kSlotSize];
  if (!ReadAt(id_fd_.get(), static_cast<int64_t>(id - 1) * fmt::kSlotSize, raw, sizeof raw)) return false;
  // The four fields in file order; callers use [0] as the first cluster and [2] as the name node.
  for (int i = 0; i < 4; ++i) slot[i] = GetI32(raw + 4 * i);
  return true;
}

void XFileSystem::Register(int32_t id, int32_t first_cluster, int32_t node) {
  // Id 0 fails with 3003; a negative id or one past the table's next free slot fails with 3002, so
  // the table never gets gaps.
  if (id == 0) FailAfterUnlock(3003, kLineRegisterZero, "register id 0");
  const int64_t last = static_cast<int64_t>(IdTableLength() / fmt::kSlotSize);
  if (id < 0 || id > last + 1) FailAfterUnlock(3002, kLineRegisterGap, "register id " + std::to_string(id));
  // Registering an id that already has a slot lowers the deleted-id count by one when it is above
  // zero.
  if (id <= last) {
    uint8_t raw[4];
    if (ReadAt(deleted_fd_.get(), 0, raw, 4) && GetI32(raw) > 0) {
      PutI32(raw, GetI32(raw) - 1);
      WriteAt(deleted_fd_.get(), 0, raw, 4, "the deleted-id list");
    }
  }
  uint8_t slot[fmt::kSlotSize];
  PutI32(slot + fmt::kSlotFirstCluster, first_cluster);
  PutI32(slot + fmt::kSlotId, id);
  PutI32(slot + fmt::kSlotNode, node);
  // A state of 1 marks the slot in use; Unregister writes 0.
  PutI32(slot + fmt::kSlotState, 1);
  WriteAt(id_fd_.get(), static_cast<int64_t>(id - 1) * fmt::kSlotSize, slot, sizeof slot, "the id table");
}

bool XFileSystem::Unregister(int32_t id) {
  const int64_t last = static_cast<int64_t>(IdTableLength() / fmt::kSlotSize);
  // Returns false without writing for ids outside the table or a deleted-id list whose count does
  // not fit its file.
  if (id <= 0 || id > last) return false;
  uint8_t raw[4];
  if (!ReadAt(deleted_fd_.get(), 0, raw, 4)) return false;
  int32_t count = GetI32(raw);
  if (count < 0 || 4 + 4 * static_cast<int64_t>(count) > FileSize(deleted_fd_.get())) return false;
  uint8_t slot[fmt::kSlotSize];
  PutI32(slot + fmt::kSlotFirstCluster, -1);
  PutI32(slot + fmt::kSlotId, id);
  PutI32(slot + fmt::kSlotNode, -1);
  PutI32(slot + fmt::kSlotState, 0);
  // The slot is cleared before the id goes onto the deleted list, and the count is raised last,
  // after the id it covers is written.
  WriteAt(id_fd_.get(), static_cast<int64_t>(id - 1) * fmt::kSlotSize, slot, sizeof slot, "the id table");
  PutI32(raw, id);
  WriteAt(deleted_fd_.get(), 4 + 4 * static_cast<int64_t>(count), raw, 4, "the deleted-id list");
  PutI32(raw, count + 1);
  WriteAt(deleted_fd_.get(), 0, raw, 4, "the deleted-id list");
  return true;
}

// --- name directory ---

namespace {
struct Node {
  std::string name;
  // Child offsets of 0 or below mean no child: the root sits at offset 0, so no node can point to
  // it.
  int32_t left = 0, right = 0, first = -1, id = -1, in_use = 0;
  int64_t tail = 0;  // offset of the left field
};
}  // namespace

// Reads the node at `offset`; false when it does not fit in the file.
static bool ReadNode(StoreFile* fd, int64_t offset, int64_t file_size, Node* node) {
  uint8_t raw[fmt::kNodeTailSize];
  // Every read is checked against file_size, so a damaged length or offset gives false, not a read
  // past the end.
  if (offset < 0 || offset + 4 > file_size) return false;
  if (fd->ReadAt(offset, raw, 4) != 4) return false;
  uint32_t length = static_cast<uint32_t>(GetI32(raw));
  // Node layout: a 4-byte name length, the name bytes, then the tail of left, right, first
  // cluster, id and in-use fields.
  if (static_cast<int64_t>(length) > file_size - offset - 4 - fmt::kNodeTailSize) return false;
  node->name.resize(length);
  if (length > 0 && fd->ReadAt(offset + 4, node->name.data(), length) != static_cast<int64_t>(length))
    return false;
  node->tail = offset + 4 + length;
  if (fd->ReadAt(node->tail, raw, fmt::kNodeTailSize) != fmt::kNodeTailSize) return false;
  node->left = GetI32(raw);
  node->right = GetI32(raw + 4);
  node->first = GetI32(raw + 8);
  node->id = GetI32(raw + 12);
  node->in_use = GetI32(raw + 16);
  return true;
}

static int CompareNames(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  // Names are ordered by their bytes, then by length, so "ab" comes before "abc".
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp compares unsigned bytes
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Walks the tree from the root at offset 0 and returns the matching node's offset with its fields,
// or -1 when the name is not there or the walk fails.
int64_t XFileSystem::LookupNode(const std::string& name, int32_t* first_cluster, int32_t* id,
                                bool* in_use) const {
  const int64_t size = FileSize(directory_fd_.get());
  int64_t offset = 0;
  // Each step moves to a distinct node, so a cycle in damaged links ends after this many.
  int64_t steps = size / (4 + fmt::kNodeTailSize) + 1;
  Node node;
  while (size > 0 && steps-- > 0 && ReadNode(directory_fd_.get(), offset, size, &node)) {
    int c = CompareNames(name, node.name);
    if (c == 0) {
      *first_cluster = node.first;
      *id = node.id;
      *in_use = node.in_use == 1;
      return offset;
    }
    int32_t child = c < 0 ? node.left : node.right;
    // Deleted nodes stay in the tree, so a search still passes through them; only in_use tells a
    // live name.
    if (child <= 0) break;
    offset = child;
  }
  return -1;
}

int32_t XFileSystem::Insert(const std::string& name, int32_t first_cluster, int32_t id) {
  const int64_t size = FileSize(directory_fd_.get());
  auto append = [&](int64_t at) {
    std::string raw(4 + name.size() + fmt::kNodeTailSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(raw.data());
    PutI32(p, static_cast<int32_t>(name.size()));
    std::memcpy(p + 4, name.data(), name.size());
    uint8_t* tail = p + 4 + name.size();
    PutI32(tail + 8, first_cluster);
    PutI32(tail + 12, id);
    PutI32(tail + 16, 1);
    WriteAt(directory_fd_.get(), at, raw.data(), raw.size(), "the name directory");
  };
  // An empty directory gets the new node as its root at offset 0.
  if (size == 0) {
    append(0);
    return 0;
  }
  int64_t offset = 0;
  int64_t steps = size / (4 + fmt::kNodeTailSize) + 1;
  Node node;
  while (steps-- > 0) {
    if (!ReadNode(directory_fd_.get(), offset, size, &node))
      FailAfterUnlock(3000, kLineNameDirectory, "name directory node " + std::to_string(offset));
    int c = CompareNames(name, node.name);
    // An existing name, live or deleted, is reused: its first cluster, id and in-use fields are
    // rewritten in place.
    if (c == 0) {
      uint8_t raw[12];
      PutI32(raw, first_cluster);
      PutI32(raw + 4, id);
      PutI32(raw + 8, 1);
      WriteAt(directory_fd_.get(), node.tail + 8, raw, sizeof raw, "the name directory");
      return static_cast<int32_t>(offset);
    }
    int32_t child = c < 0 ? node.left : node.right;
    if (child <= 0) {
      // Node offsets are stored as int32, so the directory cannot grow past INT32_MAX.
      if (size > INT32_MAX) FailAfterUnlock(3000, kLineNameDirectory, "name directory is full");
      // The node goes in before its parent points to it.
      append(size);
      uint8_t raw[4];
      PutI32(raw, static_cast<int32_t>(size));
      // The parent's left field is at its tail, the right one 4 bytes after it.
      WriteAt(directory_fd_.get(), node.tail + (c < 0 ? 0 : 4), raw, 4, "the name directory");
      return static_cast<int32_t>(size);
    }
    offset = child;
  }
  // Reached only after the step limit, which means the links form a cycle.
  FailAfterUnlock(3000, kLineNameDirectory, "name directory loops");
}

bool XFileSystem::DeleteNode(int64_t offset) {
  const int64_t size = FileSize(directory_fd_.get());
  Node node;
  // Marks the node deleted by clearing its first cluster, id and in-use flag, leaving its name and
  // links so the tree stays searchable.
  if (offset < 0 || offset >= size || !ReadNode(directory_fd_.get(), offset, size, &node)) return false;
  uint8_t raw[12];
  PutI32(raw, -1);
  PutI32(raw + 4, -1);
  PutI32(raw + 8, 0);
  WriteAt(directory_fd_.get(), node.tail + 8, raw, sizeof raw, "the name directory");
  return true;
}

// --- objects ---

void XFileSystem::OpenAt(int32_t first_cluster, int32_t id, OpenKind kind, const std::string& name) {
  // Header and first payload in one read: a one-cluster record then needs no other.
  const int64_t max_payload = PayloadSize(highest_type_);
  // One read covers the header and up to one type-0 payload (or less when the highest type holds
  // less), enough for a one-cluster record.
  std::string raw(static_cast<size_t>(fmt::kClusterHeaderSize + std::min<int64_t>(max_payload, PayloadSize(0))), '\0');
  const int64_t got = first_cluster < 0 ? -1 : cluster_fd_->ReadAt(first_cluster, raw.data(), raw.size());
  // A read shorter than a header, or a first cluster below 0, means the object's start is missing:
  // code 17.
  if (got < fmt::kClusterHeaderSize)
    Fail(17, kLineClusterMissing, kNoCluster, "first cluster " + std::to_string(first_cluster) + " of object " + std::to_string(id));
  ClusterHeader h = DecodeHeader(reinterpret_cast<const uint8_t*>(raw.data()));
  if (h.type == fmt::kNoType) Fail(19, kLineNoType, kNoStartType, "object " + std::to_string(id));
  // A type above the geometry's highest or more used bytes than the type holds is damage: code 21.
  if (h.type > highest_type_ || h.used > PayloadSize(h.type))
    Fail(21, kLineChainBroken, kInfoDamaged, "first cluster header of object " + std::to_string(id));
  open_ = kind;
  open_id_ = id;
  open_name_ = name;
  type_ = h.type;
  first_offset_ = first_cluster;
  first_ = h;
  current_offset_ = first_cluster;
  current_ = h;
  position_ = 0;
  // Keeps only the first payload bytes that were both read and used, for ReadObject.
  first_payload_.assign(raw.data() + fmt::kClusterHeaderSize,
                        static_cast<size_t>(std::min<int64_t>(got - fmt::kClusterHeaderSize, h.used)));
}

bool XFileSystem::OpenByIdLocked(int32_t id) {
  int32_t slot[4];
  // An id without a slot or with an empty slot returns false before the open-object check.
  if (!ReadSlot(id, slot) || slot[0] == -1) return false;
  if (open_ != OpenKind::kNone) FailAfterUnlock(3003, kLineOpenWhileOpen, "open while an object is open");
  OpenAt(slot[0], id, OpenKind::kById, {});
  return true;
}

bool XFileSystem::OpenByNameLocked(const std::string& name) {
  int32_t first = -1, id = -1;
  bool in_use = false;
  if (LookupNode(name, &first, &id, &in_use) < 0 || !in_use || first == -1) return false;
  if (open_ != OpenKind::kNone) FailAfterUnlock(3004, kLineOpenByNameWhileOpen, "open by name while an object is open");
  OpenAt(first, id, OpenKind::kByName, name);
  return true;
}

bool XFileSystem::OpenById(int32_t id) {
  // On success the lock stays held until Close or Delete; on failure it is let go here.
  Lock();
  if (!OpenByIdLocked(id)) {
    Unlock();
    return false;
  }
  return true;
}

bool XFileSystem::OpenByName(const std::string& name) {
  Lock();
  if (!OpenByNameLocked(name)) {
    Unlock();
    return false;
  }
  return true;
}

bool XFileSystem::CreateById(int32_t id, uint32_t size_hint, bool fail_if_exists) {
  Lock();
  // An existing object with this id is deleted first unless fail_if_exists asks to return false.
  if (OpenByIdLocked(id)) {
    if (fail_if_exists) return false;
    DeleteOpenObject();
  }
  const int32_t cluster = NewFirstCluster(id, size_hint);
  Register(id, cluster, -1);
  // DeleteOpenObject may have left nothing open, and OpenAt needs that state reset before opening
  // the new object.
  open_ = OpenKind::kNone;
  OpenAt(cluster, id, OpenKind::kById, {});
  return true;
}

bool XFileSystem::CreateByName(const std::string& name, int32_t id, uint32_t size_hint,
                               bool fail_if_exists) {
  Lock();
  // A name already in use and an id already in use are each replaced in turn, the name first.
  if (OpenByNameLocked(name)) {
    if (fail_if_exists) return false;
    DeleteOpenObject();
  }
  if (OpenByIdLocked(id)) {
    if (fail_if_exists) return false;
    DeleteOpenObject();
  }
  const int32_t cluster = NewFirstCluster(id, size_hint);
  int32_t node = Insert(name, cluster, id);
  // The slot records the directory node offset, so deleting by id can clear the name too.
  Register(id, cluster, node);
  OpenAt(cluster, id, OpenKind::kByName, name);
  return true;
}

int32_t XFileSystem::NewFirstCluster(int32_t id, uint32_t size_hint) {
  // Id 0 fails with 3003 and a negative id with 3002, before any cluster is taken.
  if (id <= 0) FailAfterUnlock(id == 0 ? 3003 : 3002, kLineRegisterZero, "register id " + std::to_string(id));
  const int type = TypeForSize(size_hint);
  const int32_t cluster = Allocate(type);
  ClusterHeader h;
  h.type = static_cast<uint8_t>(type);
  // The new first cluster gets a fresh header with its type and default fields.
  WriteHeader(cluster, h);
  return cluster;
}

// Deletes the open object but keeps the lock, for the create paths that replace an object.
void XFileSystem::DeleteOpenObject() {
  if (open_ == OpenKind::kById) {
    int32_t slot[4];
    // By id, the name node recorded in the slot (if any) is cleared, then the slot; by name, the
    // slot of the id found under the name is cleared, then the node.
    if (ReadSlot(open_id_, slot) && slot[2] != -1 && !DeleteNode(slot[2]))
      FailAfterUnlock(3008, kLineDeleteFailed, "delete name of object " + std::to_string(open_id_));
    if (!Unregister(open_id_))
      FailAfterUnlock(3008, kLineDeleteFailed, "unregister object " + std::to_string(open_id_));
  } else {
    int32_t first = -1, id = -1;
    bool in_use = false;
    int64_t node = LookupNode(open_name_, &first, &id, &in_use);
    if (id != -1 && !Unregister(id))
      FailAfterUnlock(3008, kLineDeleteFailed, "unregister object " + std::to_string(id));
    if (node < 0 || !DeleteNode(node))
      FailAfterUnlock(3008, kLineDeleteFailed, "delete name " + open_name_);
  }
  // Only the first cluster is pushed: it stands for the whole chain, which Allocate splits again
  // cluster by cluster.
  Push(type_, first_offset_);
  open_ = OpenKind::kNone;
  type_ = fmt::kNoType;
  first_offset_ = current_offset_ = -1;
  position_ = kEnd;
  first_payload_.clear();
}

void XFileSystem::Delete() {
  // Deleting needs an open object; without one it fails with 3005.
  if (open_ == OpenKind::kNone) FailAfterUnlock(3005, kLineDeleteNothingOpen, "delete with nothing open");
  try {
    DeleteOpenObject();
  } catch (const ErrorCode&) {
    open_ = OpenKind::kNone;
    Unlock();
    throw;
  }
  Close();
}

// Forgets the open object but keeps the lock, for callers that go on under it.
void XFileSystem::CloseObject() {
  open_ = OpenKind::kNone;
  type_ = fmt::kNoType;
  first_offset_ = -1;
  current_offset_ = -1;
  first_ = ClusterHeader{};
  current_ = ClusterHeader{};
  position_ = kEnd;
  first_payload_.clear();
}

void XFileSystem::Close() {
  // Close is CloseObject plus letting the lock go.
  CloseObject();
  Unlock();
}

// --- appending many objects ---

namespace {
// Held-back clusters go to the file in writes of about this size.
constexpr size_t kAppendChunk = size_t{1} << 20;
// Slots are held back until the end unless this many bytes of them pile up.
constexpr size_t kAppendSlots = size_t{4} << 20;
}  // namespace

void XFileSystem::BeginAppend() {
  // Appending needs no object open and holds the lock from here until EndAppend or AbandonAppend.
  if (open_ != OpenKind::kNone) FailAfterUnlock(3003, kLineOpenWhileOpen, "append while an object is open");
  Lock();
  append_ = AppendState{};
  append_.active = true;
  const int64_t last = static_cast<int64_t>(IdTableLength() / fmt::kSlotSize);
  // New ids continue after the last slot in the table, capped at INT32_MAX.
  append_.next_id = static_cast<int32_t>(std::min<int64_t>(last + 1, INT32_MAX));
  append_.slots_at = last * fmt::kSlotSize;
  append_.clusters_at = append_.end = AppendStart();
}

// Where Allocate would put the next cluster: after a torn piece, on a cluster boundary.
int64_t XFileSystem::AppendStart() const {
  // Same rounding as Allocate, so appended clusters start where Allocate would have put the next
  // one.
  const int64_t size = fmt::kClusterHeaderSize + PayloadSize(0);
  int64_t end = FileSize(cluster_fd_.get());
  if (highest_type_ == 0) end = (end + size - 1) / size * size;
  return end;
}

int32_t XFileSystem::Append(std::string_view bytes) {
  // Append outside BeginAppend fails with code 19.
  if (!append_.active) Fail(19, kLineNoCluster, kNoStartPosition, "append without BeginAppend");
  const int32_t id = append_.next_id;
  if (id >= INT32_MAX) FailAfterUnlock(3002, kLineRegisterGap, "register id " + std::to_string(id));
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) Fail(18, kLineClusterOverflow, kClusterOverflow, "object too long");
  if (!append_only_) {
    // The ordinary path, which may reuse freed clusters.
    FlushAppend();
    if (!CreateById(id, 0, true)) FailAfterUnlock(3002, kLineRegisterGap, "register id " + std::to_string(id));
    Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // CloseObject, not Close, so the lock taken by BeginAppend stays held.
    CloseObject();
    append_.next_id = id + 1;
    append_.slots_at = static_cast<int64_t>(id) * fmt::kSlotSize;
    append_.clusters_at = append_.end = AppendStart();
    return id;
  }
  // The chain as Allocate, LinkNew and Write leave it: whole clusters back to back, each with
  // its used bytes, links and zeros after the payload; only the first holds the length.
  const int64_t payload = PayloadSize(0);
  const int64_t stride = fmt::kClusterHeaderSize + payload;
  const int64_t n = static_cast<int64_t>(bytes.size());
  // At least one cluster, so an empty object still has its first cluster. Example with 500-byte
  // payloads: 1200 bytes take 3 clusters with used 500, 500 and 200, and 1200 as the length in the
  // first.
  const int64_t count = std::max<int64_t>(1, (n + payload - 1) / payload);
  // Pending clusters are written before the failure, so records already appended are not lost.
  if (append_.end + count * stride > INT32_MAX) {
    FlushAppend();
    Fail(17, kLineClusterMissing, kNoCluster, "cluster file is full");
  }
  const size_t at = append_.clusters.size();
  append_.clusters.resize(at + static_cast<size_t>(count * stride), '\0');
  auto* raw = reinterpret_cast<uint8_t*>(append_.clusters.data() + at);
  for (int64_t j = 0; j < count; ++j) {
    const int64_t offset = append_.end + j * stride;
    const int64_t used = std::min<int64_t>(payload, n - j * payload);
    ClusterHeader h;
    h.used = static_cast<uint16_t>(used);
    h.type = 0;
    h.prev = j == 0 ? -1 : static_cast<int32_t>(offset - stride);
    h.next = j + 1 == count ? -1 : static_cast<int32_t>(offset + stride);
    h.length = j == 0 ? static_cast<int32_t>(n) : 0;
    EncodeHeader(h, raw + j * stride);
    if (used > 0) std::memcpy(raw + j * stride + fmt::kClusterHeaderSize, bytes.data() + j * payload, static_cast<size_t>(used));
  }
  uint8_t slot[fmt::kSlotSize];
  // The slot points at the first cluster's offset in the file, where the buffered clusters will
  // land.
  PutI32(slot + fmt::kSlotFirstCluster, static_cast<int32_t>(append_.end));
  PutI32(slot + fmt::kSlotId, id);
  PutI32(slot + fmt::kSlotNode, -1);
  PutI32(slot + fmt::kSlotState, 1);
  append_.slots.append(reinterpret_cast<const char*>(slot), sizeof slot);
  append_.end += count * stride;
  append_.next_id = id + 1;
  // Enough pending slots flush both buffers; enough pending clusters flush only the clusters, and
  // the slots wait.
  if (append_.slots.size() >= kAppendSlots) {
    FlushAppend();
  } else if (append_.clusters.size() >= kAppendChunk) {
    WriteAppendedClusters();
  }
  return id;
}

void XFileSystem::WriteAppendedClusters() {
  // Clusters are written back to back from clusters_at, which moves on by what was written.
  WriteAt(cluster_fd_.get(), append_.clusters_at, append_.clusters.data(), append_.clusters.size(), "new clusters");
  append_.clusters_at += static_cast<int64_t>(append_.clusters.size());
  append_.clusters.clear();
}

void XFileSystem::FlushAppend() {
  // Clusters go before the slots that point at them, so the id table never points past the written
  // clusters.
  if (!append_.clusters.empty()) WriteAppendedClusters();
  if (!append_.slots.empty()) {
    WriteAt(id_fd_.get(), append_.slots_at, append_.slots.data(), append_.slots.size(), "the id table");
    append_.slots_at += static_cast<int64_t>(append_.slots.size());
    append_.slots.clear();
  }
}

void XFileSystem::EndAppend() {
  // Without BeginAppend there is nothing to flush and no lock to release.
  if (!append_.active) return;
  FlushAppend();
  append_ = AppendState{};
  Unlock();
}

void XFileSystem::AbandonAppend() {
  // Buffered clusters and slots are dropped unwritten; what was already written stays in the
  // files.
  append_ = AppendState{};
  CloseObject();
  Unlock();
}

}  // namespace quibrel
