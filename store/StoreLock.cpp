#include "store/StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "store/StoreCodec.h"

namespace quibrel {

namespace {
enum : uint32_t { kLineGeneration = 60 };

int OpenLock(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
}  // namespace

StoreLock::StoreLock(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  path_ = folder + "/lock";
  fd_.Reset(OpenLock(path_, O_RDWR | O_CREAT));
  writable_ = fd_.valid();
  if (!fd_.valid()) fd_.Reset(OpenLock(path_, O_RDONLY));
}

StoreLock::~StoreLock() { Release(); }

bool StoreLock::NamesPath() const {
  struct stat open_file {}, at_path {};
  if (::fstat(fd_.get(), &open_file) != 0 || ::stat(path_.c_str(), &at_path) != 0) return false;
  return open_file.st_dev == at_path.st_dev && open_file.st_ino == at_path.st_ino;
}

bool StoreLock::Acquire(Kind kind, int wait_ms) {
  if (held_ && kind_ == kind) return true;
  if (!fd_.valid()) {
    held_ = true;
    kind_ = kind;
    return true;
  }
  const int op = kind == Kind::kExclusive ? LOCK_EX : LOCK_SH;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    if (::flock(fd_.get(), op | (wait_ms < 0 ? 0 : LOCK_NB)) == 0) {
      // A restore or a repair exchanges the whole store folder, lock file included: a lock on a
      // file no longer at the path excludes nobody, so take the one that is there now.
      if (held_ || NamesPath()) break;
      ::flock(fd_.get(), LOCK_UN);
      fd_.Reset(OpenLock(path_, O_RDWR | O_CREAT));
      writable_ = fd_.valid();
      if (!fd_.valid()) fd_.Reset(OpenLock(path_, O_RDONLY));
      if (!fd_.valid()) break;  // as at construction: nobody can write the folder
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      // A failed conversion may have dropped the lock held before (flock converts by releasing).
      if (held_) {
        ::flock(fd_.get(), LOCK_UN);
        held_ = false;
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  held_ = true;
  kind_ = kind;
  return true;
}

void StoreLock::Release() {
  if (held_ && fd_.valid()) ::flock(fd_.get(), LOCK_UN);
  held_ = false;
}

uint64_t StoreLock::Generation() const {
  if (!fd_.valid()) return 0;
  uint8_t raw[8] = {};
  if (::pread(fd_.get(), raw, 8, 0) != 8) return 0;
  return store_codec::GetU64(raw);
}

void StoreLock::Bump() {
  if (!writable_) return;
  uint64_t g = Generation() + 1;
  uint8_t raw[8];
  store_codec::PutU64(raw, g);
  ssize_t put;
  do {
    put = ::pwrite(fd_.get(), raw, 8, 0);
  } while (put < 0 && errno == EINTR);
  if (put != 8)
    RaiseCode(source::kXFileSystem, kLineGeneration,
              "Cannot write the store's lock file: " + std::string(put < 0 ? std::strerror(errno) : "short write") +
                  ": " + path_,
              21, std::string("Cannot write the store's lock file: ") + (put < 0 ? std::strerror(errno) : "short write"));
}

std::string StoreLock::Stamp() const {
  std::string stamp(256, '\0');
  ssize_t got = !fd_.valid() ? -1 : ::pread(fd_.get(), stamp.data(), stamp.size(), 8);
  stamp.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return stamp;
}

void StoreLock::SetStamp(const std::string& stamp) {
  if (!writable_ || stamp.size() > 256) return;
  if (::pwrite(fd_.get(), stamp.data(), stamp.size(), 8) == static_cast<ssize_t>(stamp.size()))
    (void)!::ftruncate(fd_.get(), static_cast<off_t>(8 + stamp.size()));
}

}  // namespace quibrel
