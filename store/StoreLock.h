#pragma once
// StoreLock: the one lock of a knowledge store, an flock(2) on the file "lock" in its folder.
// Writing programs hold it exclusively for each whole write (an import, an answer, an edit),
// reading programs shared for each read, so no program ever sees or makes a half-done change
// of another.
//
// The file also carries the store's generation: a little-endian uint64 at offset 0 (an empty
// file is generation 0), raised by every writer before its first change. A program that
// remembers the generation it last saw knows, under the lock, whether someone else wrote since.
//
// Replacing the store. A repair or a restore puts new folders in the store's place by rename
// (the knowledge folder, or its "trees" and "units"), and the lock file lives inside the folder
// that is exchanged. So that no program ever locks a file that is no longer the store's lock:
//   - the replacing program holds the lock exclusively for its whole run, from before it reads
//     the old files until the new ones are in place, and raises the generation before the first
//     change, so every other program reads the trees again;
//   - every "...lock" file at the top of the replaced folder is hard-linked into the new folder
//     before the exchange: the lock file is the same file before and after, its generation goes
//     on, and a program waiting on it gets the lock of the live store;
//   - Acquire still checks, once it has the lock, that its open file is the one the path names
//     now, and otherwise takes the one there (a folder put in place by hand);
//   - every program holding the store open compares, under the lock and before it reads or
//     writes, what the store's paths name with the files it holds, and opens them again when
//     they differ (DBTeacher).
//
// The file is created when missing (O_NOFOLLOW, so a planted symbolic link is refused). On a
// folder that cannot be written it is opened for reading only (shared locks still work), or
// not at all: then writable() is false and Acquire grants without locking, as nobody can write.

#include <cstdint>
#include <string>

#include <memory>

#include "store/StoreEnv.h"

namespace quibrel {

class StoreLock {
 public:
  enum class Kind { kShared, kExclusive };

  // The lock file is reached through `env` (not owned; it outlives the lock).
  explicit StoreLock(std::string folder, StoreEnv& env = StoreEnv::Posix());
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Takes the lock (changing a held one's kind), waiting at most wait_ms milliseconds (negative:
  // as long as it takes). false when another program kept it that long.
  bool Acquire(Kind kind, int wait_ms);
  void Release();
  bool held() const { return held_; }
  Kind kind() const { return kind_; }
  // Whether the folder can be written at all (the lock file could be opened for writing).
  bool writable() const { return writable_; }

  // Under the lock: the generation, and raising it (code 21 with the system's reason when the
  // file cannot be written, e.g. a full disk).
  uint64_t Generation() const;
  void Bump();
  // Under the lock: what the last writer left checked (bytes after the generation, empty for
  // none), and setting it. Setting never fails: a stamp that cannot be written is only a check
  // that runs again.
  std::string Stamp() const;
  void SetStamp(const std::string& stamp);
  // What the store is now, to compare with Stamp(): the generation and, for each knowledge
  // file, its identity, length and modification and change times. The change time is kept by
  // the system alone, so a file put back by hand with its old times still differs. Equal
  // stamps mean no program wrote or replaced a file since; a change within the same tick of
  // the file system's clock (a few milliseconds) after the stamp was taken cannot be told.
  std::string FilesStamp() const;

  const std::string& path() const { return path_; }

 private:
  // Whether the open lock file is still the one at path_.
  bool NamesPath() const;
  // Opens the file at path_ for writing, or for reading only when it may not be written.
  void OpenFile();

  StoreEnv& env_;
  std::string path_;
  std::unique_ptr<StoreFile> fd_;
  bool writable_ = false;
  bool held_ = false;
  Kind kind_ = Kind::kShared;
};

}  // namespace quibrel
