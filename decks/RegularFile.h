#pragma once
// Opening a deck file the safe way: only regular files, opened without blocking (a FIFO or a
// device named as the deck never stalls the reader), and never larger than a cap.

#include <cstdint>
#include <string>

#include "base/UniqueFd.h"

namespace quibrel::decks {

// No deck file may be larger than this: the same cap as a knowledge tree file's, so that no
// reader (nor a dry run) takes more than a bounded share of memory.
inline constexpr uint64_t kMaxDeckFileBytes = uint64_t{512} << 20;

// The error with which opening `path` read-only (and without blocking) fails, or 0 when it
// opens: tells a file the system keeps from this program from a file of the wrong kind.
int OpenError(const std::string& path);

// An open, read-only descriptor of a regular file; closed by the destructor.
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile() = default;

  // False with a clear reason in `problem` when `path` cannot be opened, is not a regular file,
  // or is larger than `max_bytes`.
  bool Open(const std::string& path, uint64_t max_bytes, std::string* problem);
  // Reads the whole file into `bytes` from its start. False with a reason on a read error.
  bool ReadAll(std::string* bytes, std::string* problem);
  // Gives the descriptor away (the caller closes it); -1 when nothing is open.
  int Release();

  int fd() const { return fd_.get(); }
  uint64_t size() const { return size_; }

 private:
  UniqueFd fd_;
  uint64_t size_ = 0;
  std::string path_;
};

// The file name of `path` without its folder and its last extension, as a tree name.
std::string NameFromPath(const std::string& path);

}  // namespace quibrel::decks
