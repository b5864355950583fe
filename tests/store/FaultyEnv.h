#pragma once
// FaultyEnv: a StoreEnv over real files in a test folder that fails a chosen write the way a
// disk would, and can forget, as a power loss does, everything that was never made durable.
//
// Writes are counted across all files from 0. The write with index fail_at gets the fault:
//   kNoSpace   it and every later write fail with ENOSPC (a full disk; truncating still works)
//   kIo        only it fails, with EIO
//   kTorn      only it fails with EIO after writing its whole 512-byte sectors up to a sector
//              boundary inside it (nothing when it lies within one sector)
//   kPowerLoss it and everything after it (writes, truncations, names, syncs) fail with EIO,
//              as if the machine had stopped; Crash() then shows what the disk kept
//
// Durability is modelled per name and per file: Sync() records the file's bytes, SyncFolder()
// the names in that folder. A folder renamed or exchanged takes the names inside it along; the
// move itself is durable once the folder holding it is synced. Crash() puts back, for every
// name it knows, the state a power loss may leave: with kDropAll the synced names holding their
// synced bytes (a file never synced is empty); with kKeepNames today's names holding their
// synced bytes; with kKeepData the synced names holding today's bytes. Folders are taken as
// durable once made.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/StoreEnv.h"
#include "tests/store/StoreTestSupport.h"

namespace quibrel::testing {

class FaultyEnv : public StoreEnv {
 public:
  enum class Fault { kNone, kNoSpace, kIo, kTorn, kPowerLoss };
  enum class CrashKind { kDropAll, kKeepNames, kKeepData };

  // Every regular file under `root` counts as durable as it is now.
  explicit FaultyEnv(const std::string& root) : root_(root) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file() && !entry.is_symlink()) {
        const std::string path = Normal(entry.path().string());
        const int node = next_node_++;
        names_[path] = durable_names_[path] = node;
        synced_[node] = FileBytes(path);
      }
  }

  FaultyEnv(const FaultyEnv&) = delete;
  FaultyEnv& operator=(const FaultyEnv&) = delete;

  // The write with index `fail_at` (counted from this env's first) gets `fault`.
  void Arm(Fault fault, int fail_at) {
    fault_ = fault;
    fail_at_ = fail_at;
  }
  int writes() const { return writes_; }
  bool failed() const { return failed_; }

  // Puts every known name back as a power loss at this moment may leave it.
  void Crash(CrashKind kind) {
    std::map<std::string, std::string> keep;
    const auto& names = kind == CrashKind::kKeepNames ? names_ : durable_names_;
    for (const auto& [path, node] : names) {
      if (kind == CrashKind::kKeepData) {
        auto now = std::find_if(names_.begin(), names_.end(), [&](const auto& n) { return n.second == node; });
        keep[path] = now != names_.end() ? FileBytes(now->first) : Synced(node);
      } else {
        keep[path] = Synced(node);
      }
    }
    for (const auto& [path, node] : names_) std::filesystem::remove(path);
    for (const auto& [path, node] : durable_names_) std::filesystem::remove(path);
    for (const auto& [path, bytes] : keep) {
      std::filesystem::create_directories(FolderOf(path));
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }

  int Open(const std::string& raw_path, int flags, std::unique_ptr<StoreFile>* file) override {
    const std::string path = Normal(raw_path);
    const bool existed = Posix().Exists(path);
    if (!existed && (flags & kCreate) && Dead()) return EIO;
    std::unique_ptr<StoreFile> real;
    if (const int error = Posix().Open(path, flags, &real); error != 0) return error;
    if (!existed || !names_.count(path)) {
      // Made now (or by someone outside this env): durable only after its folder's sync.
      const int node = next_node_++;
      names_[path] = node;
      synced_[node] = existed ? FileBytes(path) : std::string();
    }
    *file = std::make_unique<File>(*this, std::move(real), names_[path]);
    return 0;
  }

  int Rename(const std::string& from_raw, const std::string& to_raw) override {
    if (Dead()) return EIO;
    const std::string from = Normal(from_raw), to = Normal(to_raw);
    const bool folder = Posix().KindOf(from) == Kind::kFolder;
    if (const int error = Posix().Rename(from, to); error != 0) return error;
    if (folder) {
      MovePrefix(names_, from, to, false);
      moves_.push_back({FolderOf(to), from, to, false});
      return 0;
    }
    if (names_.count(from)) names_[to] = names_[from];
    names_.erase(from);
    return 0;
  }

  int Exchange(const std::string& a_raw, const std::string& b_raw) override {
    if (Dead()) return EIO;
    const std::string a = Normal(a_raw), b = Normal(b_raw);
    if (const int error = Posix().Exchange(a, b); error != 0) return error;
    MovePrefix(names_, a, b, true);
    moves_.push_back({FolderOf(b), a, b, true});
    return 0;
  }

  int Link(const std::string& from_raw, const std::string& to_raw) override {
    if (Dead()) return EIO;
    const std::string from = Normal(from_raw), to = Normal(to_raw);
    if (const int error = Posix().Link(from, to); error != 0) return error;
    if (!names_.count(from)) {
      names_[from] = next_node_++;
      synced_[names_[from]] = FileBytes(from);
    }
    names_[to] = names_[from];
    return 0;
  }

  int RemoveFolder(const std::string& path) override { return Dead() ? EIO : Posix().RemoveFolder(path); }
  Kind KindOf(const std::string& path) override { return Posix().KindOf(path); }
  int List(const std::string& folder, std::vector<std::string>* names) override { return Posix().List(folder, names); }

  int Remove(const std::string& raw) override {
    if (Dead()) return EIO;
    const std::string path = Normal(raw);
    if (const int error = Posix().Remove(path); error != 0) return error;
    names_.erase(path);
    return 0;
  }

  int MakeFolder(const std::string& path) override { return Dead() ? EIO : Posix().MakeFolder(path); }

  int SyncFolder(const std::string& raw) override {
    if (Dead()) return EIO;
    const std::string folder = Normal(raw);
    for (auto it = moves_.begin(); it != moves_.end();) {
      if (it->parent != folder) {
        ++it;
        continue;
      }
      MovePrefix(durable_names_, it->from, it->to, it->exchange);
      it = moves_.erase(it);
    }
    for (auto it = durable_names_.begin(); it != durable_names_.end();)
      it = FolderOf(it->first) == folder ? durable_names_.erase(it) : std::next(it);
    for (const auto& [path, node] : names_)
      if (FolderOf(path) == folder) durable_names_[path] = node;
    return 0;
  }

  int Stat(const std::string& path, FileIdentity* identity, int64_t* size) override {
    return Posix().Stat(path, identity, size);
  }

 private:
  class File : public StoreFile {
   public:
    File(FaultyEnv& env, std::unique_ptr<StoreFile> real, int node)
        : env_(env), real_(std::move(real)), node_(node) {}
    int64_t ReadAt(int64_t offset, void* buffer, size_t n) override { return real_->ReadAt(offset, buffer, n); }
    int WriteAt(int64_t offset, const void* bytes, size_t n) override {
      const int index = env_.writes_++;
      const Fault fault = env_.fault_;
      if (fault == Fault::kNone || index < env_.fail_at_ ||
          (index > env_.fail_at_ && (fault == Fault::kIo || fault == Fault::kTorn)))
        return real_->WriteAt(offset, bytes, n);
      env_.failed_ = true;
      if (fault == Fault::kNoSpace) return ENOSPC;
      if (fault == Fault::kTorn) {
        const int64_t cut = (offset + static_cast<int64_t>(n)) / 512 * 512;
        if (cut > offset) real_->WriteAt(offset, bytes, static_cast<size_t>(cut - offset));
      }
      return EIO;
    }
    int64_t Size() override { return real_->Size(); }
    int Truncate(int64_t length) override { return env_.Dead() ? EIO : real_->Truncate(length); }
    int Sync() override {
      if (env_.Dead()) return EIO;
      std::string bytes(static_cast<size_t>(std::max<int64_t>(0, real_->Size())), '\0');
      bytes.resize(static_cast<size_t>(std::max<int64_t>(0, real_->ReadAt(0, bytes.data(), bytes.size()))));
      env_.synced_[node_] = std::move(bytes);
      return 0;
    }
    FileIdentity Identity() override { return real_->Identity(); }
    int Lock(LockKind kind, bool wait) override { return real_->Lock(kind, wait); }
    void Unlock() override { real_->Unlock(); }
    bool read_only() const override { return real_->read_only(); }

   private:
    FaultyEnv& env_;
    std::unique_ptr<StoreFile> real_;
    int node_;
  };

  static std::string Normal(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
  }
  // After a power loss nothing reaches the disk any more.
  bool Dead() {
    if (fault_ == Fault::kPowerLoss && writes_ > fail_at_) failed_ = true;
    return fault_ == Fault::kPowerLoss && writes_ > fail_at_;
  }
  // Every name under folder `from` moves under `to` (and, for an exchange, back).
  static void MovePrefix(std::map<std::string, int>& names, const std::string& from, const std::string& to,
                         bool exchange) {
    std::map<std::string, int> moved;
    for (auto it = names.begin(); it != names.end();) {
      const std::string& path = it->first;
      auto under = [&](const std::string& folder) { return path.compare(0, folder.size() + 1, folder + "/") == 0; };
      if (under(from)) {
        moved[to + path.substr(from.size())] = it->second;
      } else if (under(to)) {
        if (exchange) moved[from + path.substr(to.size())] = it->second;
      } else {
        ++it;
        continue;
      }
      it = names.erase(it);
    }
    names.insert(moved.begin(), moved.end());
  }
  std::string Synced(int node) const {
    auto it = synced_.find(node);
    return it == synced_.end() ? std::string() : it->second;
  }

  std::string root_;
  Fault fault_ = Fault::kNone;
  int fail_at_ = 0;
  int writes_ = 0;
  bool failed_ = false;
  int next_node_ = 1;
  std::map<std::string, int> names_;          // what each path names now
  std::map<std::string, int> durable_names_;  // what it names after a power loss
  std::map<int, std::string> synced_;         // each file's durable bytes
  struct Move {
    std::string parent, from, to;
    bool exchange;
  };
  std::vector<Move> moves_;  // folder moves not yet durable
};

// Every way the fault tables fail a write, each with the power loss that follows it.
struct FaultCase {
  FaultyEnv::Fault fault;
  FaultyEnv::CrashKind crash;
  const char* name;
  bool power_lost = true;  // false: the process stopped there, every byte written stays
};
inline const FaultCase kFaults[] = {
    {FaultyEnv::Fault::kNoSpace, FaultyEnv::CrashKind::kDropAll, "full disk"},
    {FaultyEnv::Fault::kIo, FaultyEnv::CrashKind::kDropAll, "I/O error"},
    {FaultyEnv::Fault::kTorn, FaultyEnv::CrashKind::kDropAll, "torn write"},
    {FaultyEnv::Fault::kPowerLoss, FaultyEnv::CrashKind::kDropAll, "power loss, unsynced dropped"},
    {FaultyEnv::Fault::kPowerLoss, FaultyEnv::CrashKind::kKeepNames, "power loss, names kept"},
    {FaultyEnv::Fault::kPowerLoss, FaultyEnv::CrashKind::kKeepData, "power loss, data kept"},
    {FaultyEnv::Fault::kPowerLoss, FaultyEnv::CrashKind::kDropAll, "killed", false},
};

}  // namespace quibrel::testing
