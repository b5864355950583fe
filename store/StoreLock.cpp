#include "store/StoreLock.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/ErrorLog.h"
#include "base/Refusal.h"
#include "base/SourceIds.h"
#include "store/StoreCodec.h"

namespace quibrel {

namespace {
enum : uint32_t { kLineGeneration = 60 };
// Longest stamp kept; a longer one is not written, and then only costs a check that runs again.
constexpr size_t kMaxStamp = 1024;
}  // namespace

StoreLock::StoreLock(std::string folder, StoreEnv& env) : env_(env) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  path_ = folder + "/lock";
  OpenFile();
}

StoreLock::~StoreLock() { Release(); }

void StoreLock::OpenFile() {
  fd_.reset();
  writable_ = env_.Open(path_, StoreEnv::kWrite | StoreEnv::kCreate | StoreEnv::kNoFollow, &fd_) == 0;
  if (!writable_) env_.Open(path_, StoreEnv::kRead | StoreEnv::kNoFollow, &fd_);
}

bool StoreLock::NamesPath() const {
  FileIdentity at_path;
  if (env_.Stat(path_, &at_path, nullptr) != 0) return false;
  const FileIdentity open_file = fd_->Identity();
  return open_file.inode != 0 && open_file == at_path;
}

bool StoreLock::Acquire(Kind kind, int wait_ms) {
  if (held_ && kind_ == kind) return true;
  if (!fd_) {
    held_ = true;
    kind_ = kind;
    return true;
  }
  const StoreFile::LockKind lock_kind = kind == Kind::kExclusive ? StoreFile::LockKind::kExclusive
                                                                 : StoreFile::LockKind::kShared;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    const int error = fd_->Lock(lock_kind, wait_ms < 0);
    if (error == 0) {
      // A lock on a file no longer at the path excludes nobody (a folder put in place by other
      // means than the replacement protocol in the header), so take the one that is there now.
      // A held lock being converted is checked too: what it held was nothing.
      if (NamesPath()) break;
      fd_->Unlock();
      OpenFile();
      if (!fd_) break;  // as at construction: nobody can write the folder
      continue;
    }
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      // A failed conversion may have dropped the lock held before (flock converts by releasing).
      if (held_) {
        fd_->Unlock();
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
  if (held_ && fd_) fd_->Unlock();
  held_ = false;
}

uint64_t StoreLock::Generation() const {
  if (!fd_) return 0;
  uint8_t raw[8] = {};
  if (fd_->ReadAt(0, raw, 8) != 8) return 0;
  return store_codec::GetU64(raw);
}

void StoreLock::Bump() {
  if (!writable_) return;
  uint64_t g = Generation() + 1;
  uint8_t raw[8];
  store_codec::PutU64(raw, g);
  const int error = fd_->WriteAt(0, raw, 8);
  if (error != 0)
    RaiseSystemCode(source::kXFileSystem, kLineGeneration,
                    "Cannot write the store's lock file: " + std::string(std::strerror(error)) + ": " + path_, 21,
                    std::string("Cannot write the store's lock file: ") + std::strerror(error), error);
}

std::string StoreLock::Stamp() const {
  std::string stamp(kMaxStamp, '\0');
  const int64_t got = !fd_ ? -1 : fd_->ReadAt(8, stamp.data(), stamp.size());
  stamp.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return stamp;
}

void StoreLock::SetStamp(const std::string& stamp) {
  if (!writable_ || stamp.size() > kMaxStamp) return;
  if (fd_->WriteAt(8, stamp.data(), stamp.size()) == 0) (void)fd_->Truncate(static_cast<int64_t>(8 + stamp.size()));
}

std::string StoreLock::FilesStamp() const {
  std::string stamp;
  auto put = [&](uint64_t v) {
    for (int b = 0; b < 8; ++b) stamp.push_back(static_cast<char>(v >> (8 * b)));
  };
  auto nanoseconds = [](const timespec& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
  };
  put(Generation());
  const std::string knowledge = path_.substr(0, path_.size() - std::strlen("/lock"));
  for (const char* store : {"/trees/", "/units/"})
    for (const char* file : {"fs", "xidbata", "xidrbata", "fsinf0", "xtdata", "fsclsize"}) {
      struct stat st {};
      if (::stat((knowledge + store + file).c_str(), &st) != 0) st = {};
      put(static_cast<uint64_t>(st.st_dev));
      put(static_cast<uint64_t>(st.st_ino));
      put(static_cast<uint64_t>(st.st_size));
      put(nanoseconds(st.st_mtim));
      put(nanoseconds(st.st_ctim));
    }
  return stamp;
}

}  // namespace quibrel
