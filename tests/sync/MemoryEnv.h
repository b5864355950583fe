/*
 * Keeps each file as a shared string in files_, keyed by its full path, and keeps folders as a set
 * of paths, with the root as the empty string. Open hands out File objects that share that string,
 * so a write through any handle is seen at once by Bytes and by every other handle. Rename moves
 * the shared string to the new key without copying it. fail_writes is read on each creating Open
 * and on each WriteAt, so a test can switch errors on and off between calls. Identity is the
 * string's address, so Stat and File agree on it.
 */
#pragma once
// MemoryEnv: a StoreEnv whose files and folders live in memory, for tests that write many
// small files many times (syncs are free). Paths are taken as written; "/" separates folders.
// Locks are not modelled.

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/StoreEnv.h"

namespace quibrel::testing {

class MemoryEnv : public StoreEnv {
 public:
  MemoryEnv() { folders_.insert(""); }

  // Every write fails with `error` while it is not 0 (a full or read-only disk).
  int fail_writes = 0;

  int Open(const std::string& path, int flags, std::unique_ptr<StoreFile>* file) override {
    auto it = files_.find(path);
    if (it == files_.end()) {
      // Without kCreate, a missing path gives EISDIR if it names a folder and ENOENT otherwise.
      if (!(flags & kCreate)) return folders_.count(path) ? EISDIR : ENOENT;
      // A "." result from FolderOf is mapped to the root "". For example, "sync/x.journal" can
      // only be created once the "sync" folder exists.
      if (!folders_.count(FolderOf(path) == "." ? "" : FolderOf(path))) return ENOENT;
      if (fail_writes) return fail_writes;
      it = files_.emplace(path, std::make_shared<std::string>()).first;
    }
    // Truncation also applies to a file that already exists, emptying the string every open handle
    // shares.
    if (flags & kTruncate) it->second->clear();
    *file = std::make_unique<File>(it->second, this);
    return 0;
  }
  // Any file already at `to` is replaced. Handles still open on the old `to` keep that old string,
  // now detached from every name.
  int Rename(const std::string& from, const std::string& to) override {
    auto it = files_.find(from);
    if (it == files_.end()) return ENOENT;
    files_[to] = it->second;
    files_.erase(from);
    return 0;
  }
  // Removes files only; folders are removed through RemoveFolder.
  int Remove(const std::string& path) override { return files_.erase(path) ? 0 : ENOENT; }
  // Does not require the parent folder to exist, and returns EEXIST for a repeat.
  int MakeFolder(const std::string& path) override { return folders_.insert(path).second ? 0 : EEXIST; }
  int SyncFolder(const std::string&) override { return 0; }
  // For a folder, returns 0 without filling identity or size.
  int Stat(const std::string& path, FileIdentity* identity, int64_t* size) override {
    auto it = files_.find(path);
    if (it == files_.end()) return folders_.count(path) ? 0 : ENOENT;
    if (identity) *identity = {1, reinterpret_cast<uint64_t>(it->second.get())};
    if (size) *size = static_cast<int64_t>(it->second->size());
    return 0;
  }
  Kind KindOf(const std::string& path) override {
    return files_.count(path) ? Kind::kFile : folders_.count(path) ? Kind::kFolder : Kind::kMissing;
  }
  // A file is a direct child when its path starts with folder + "/" and holds no further "/".
  // lower_bound plus the prefix compare walks just that range of the sorted map. Subfolders
  // themselves are never listed, because they live only in folders_.
  int List(const std::string& folder, std::vector<std::string>* names) override {
    if (!folders_.count(folder)) return ENOENT;
    names->clear();
    const std::string prefix = folder + "/";
    for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it)
      if (it->first.find('/', prefix.size()) == std::string::npos) names->push_back(it->first.substr(prefix.size()));
    return 0;
  }
  int Link(const std::string&, const std::string&) override { return ENOTSUP; }
  int Exchange(const std::string&, const std::string&) override { return ENOTSUP; }
  int RemoveFolder(const std::string& path) override { return folders_.erase(path) ? 0 : ENOENT; }

  // The bytes of a file ("" when missing) and a way to put any bytes in place.
  std::string Bytes(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? std::string() : *it->second;
  }
  // Installs a new string, so handles already open on the old one keep the old bytes.
  void Put(const std::string& path, const std::string& bytes) { files_[path] = std::make_shared<std::string>(bytes); }

 private:
  class File : public StoreFile {
   public:
    File(std::shared_ptr<std::string> bytes, MemoryEnv* env) : bytes_(std::move(bytes)), env_(env) {}
    int64_t ReadAt(int64_t offset, void* buffer, size_t n) override {
      if (offset >= static_cast<int64_t>(bytes_->size())) return 0;
      const size_t take = std::min(n, bytes_->size() - static_cast<size_t>(offset));
      std::memcpy(buffer, bytes_->data() + offset, take);
      return static_cast<int64_t>(take);
    }
    int WriteAt(int64_t offset, const void* bytes, size_t n) override {
      if (env_->fail_writes) return env_->fail_writes;
      // Grows the string when a write reaches past its end, zero-filling any gap. For example, 3
      // bytes at offset 10 in a 5-byte file leave 13 bytes.
      if (bytes_->size() < static_cast<size_t>(offset) + n) bytes_->resize(static_cast<size_t>(offset) + n);
      std::memcpy(bytes_->data() + offset, bytes, n);
      return 0;
    }
    int64_t Size() override { return static_cast<int64_t>(bytes_->size()); }
    // Can also grow the file, zero-filled, when length is larger than the current size.
    int Truncate(int64_t length) override {
      bytes_->resize(static_cast<size_t>(length));
      return 0;
    }
    int Sync() override { return 0; }
    FileIdentity Identity() override { return {1, reinterpret_cast<uint64_t>(bytes_.get())}; }
    // Locks are not modelled, so every lock succeeds at once.
    int Lock(LockKind, bool) override { return 0; }
    void Unlock() override {}
    bool read_only() const override { return false; }

   private:
    std::shared_ptr<std::string> bytes_;
    MemoryEnv* env_;
  };

  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::set<std::string> folders_;
};

}  // namespace quibrel::testing
