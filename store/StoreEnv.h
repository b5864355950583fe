#pragma once
// StoreEnv and StoreFile: the only way the store reaches its files. Everything that reads or
// writes a store folder (XFileSystem, StoreLock, the intent record) does it through one env, so
// a test can put a double underneath that fails chosen writes or forgets what was never made
// durable, and see what a full disk, an I/O error or a power loss would leave behind.
//
// Repair, restore and backups replace and copy whole folders through the same env: a folder
// is renamed or exchanged (both names swapped in one step) like a file, and becomes durable
// the same way, by SyncFolder of the folder that holds it.
//
// Ownership: the env is not owned by its users; it must outlive every file it opened and every
// object it was handed to. StoreEnv::Posix() is the process's plain-files env; it holds no
// state. Errors are returned as errno values (0 = done), never thrown, so that each caller
// names the failure in its own words.
//
// Durability: a write is in the system's file cache when WriteAt returns, and survives a
// killed process; it survives a power loss only after the file's Sync. A name made, renamed or
// removed in a folder survives a power loss only after SyncFolder of that folder. Until then
// a power loss may bring back any earlier synced state, in any mix of files and names. The
// store's own rules for when it syncs are in XFileSystem.h and DBTeacher.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quibrel {

// Where a file lives on its disk: two paths name the same file exactly when these agree.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
  }
  friend bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
};

class StoreFile {
 public:
  enum class LockKind { kShared, kExclusive };

  virtual ~StoreFile() = default;

  // Reads up to n bytes at `offset`; fewer only at the end of the file. The count read, or
  // -1 (errno set) when the read failed.
  virtual int64_t ReadAt(int64_t offset, void* buffer, size_t n) = 0;
  // Writes all n bytes at `offset`. On failure a prefix of them may be in the file.
  virtual int WriteAt(int64_t offset, const void* bytes, size_t n) = 0;
  // The file's length in bytes, -1 when it cannot be told.
  virtual int64_t Size() = 0;
  virtual int Truncate(int64_t length) = 0;
  // Makes what was written (and the length) durable.
  virtual int Sync() = 0;
  virtual FileIdentity Identity() = 0;
  // A whole-file advisory lock held by this open file (two opens in one process exclude each
  // other as two processes do). With wait false, EWOULDBLOCK when someone else holds it.
  virtual int Lock(LockKind kind, bool wait) = 0;
  virtual void Unlock() = 0;
  // Opened for reading only (by request, or because writing was refused).
  virtual bool read_only() const = 0;
};

class StoreEnv {
 public:
  // Ways to open a file, combined with |.
  enum OpenFlags : int {
    kRead = 0,
    kWrite = 1,           // read and write
    kCreate = 2,          // made (empty) when missing; needs kWrite
    kTruncate = 4,        // emptied; needs kWrite
    kNoFollow = 8,        // a symbolic link at the path is refused (ELOOP)
    kReadIfRefused = 16,  // with kWrite: open for reading when writing is refused (a read-only disk)
  };

  // The plain POSIX files of this system.
  static StoreEnv& Posix();

  virtual ~StoreEnv() = default;

  virtual int Open(const std::string& path, int flags, std::unique_ptr<StoreFile>* file) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& path) = 0;
  // Makes one folder (its parent must exist); EEXIST when it is there.
  virtual int MakeFolder(const std::string& path) = 0;
  // Makes the names made, renamed and removed in the folder durable.
  virtual int SyncFolder(const std::string& path) = 0;
  // Without following a final symbolic link: whether the path exists, its identity and length.
  virtual int Stat(const std::string& path, FileIdentity* identity, int64_t* size) = 0;
  // What the path names, without following a final symbolic link.
  enum class Kind { kMissing, kFile, kFolder, kOther };
  virtual Kind KindOf(const std::string& path) = 0;
  // The names in a folder (not "." or ".."), sorted.
  virtual int List(const std::string& folder, std::vector<std::string>* names) = 0;
  // A second name `to` for the file at `from` (EEXIST when `to` is taken).
  virtual int Link(const std::string& from, const std::string& to) = 0;
  // Swaps what `a` and `b` name, files or folders, in one step (both must exist).
  virtual int Exchange(const std::string& a, const std::string& b) = 0;
  // Removes an empty folder.
  virtual int RemoveFolder(const std::string& path) = 0;
  // Makes `to` (which must not exist) a copy of the file at `from`, not yet synced. This one
  // reads and writes through Open; a plain-files env may share the disk blocks instead.
  virtual int CopyFile(const std::string& from, const std::string& to);

  // Conveniences over the verbs above.
  bool Exists(const std::string& path) { return Stat(path, nullptr, nullptr) == 0; }
  // The length of the file at `path`, 0 when it is missing.
  int64_t SizeOf(const std::string& path) {
    int64_t size = 0;
    return Stat(path, nullptr, &size) == 0 ? size : 0;
  }
  // Replaces `path` with `bytes` whole: a temporary file beside it, synced, renamed over it and
  // the folder synced. 0 or the errno of the first failure (the old file then stays).
  int WriteWholeFile(const std::string& path, const std::string& bytes);
  // Removes the file or the folder with everything in it; 0 when nothing is left (or was there).
  int RemoveAll(const std::string& path);
};

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace quibrel
