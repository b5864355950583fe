/*
 * Gives the store POSIX file access. PosixFile owns one descriptor and turns pread, pwrite, fstat,
 * ftruncate, fdatasync and flock into calls that return errno values, retrying those that can be
 * interrupted. PosixEnv opens these files and maps each folder verb to one system call.
 * StoreEnv::Posix hands out a single static PosixEnv. The base-class CopyFile, RemoveAll and
 * WriteWholeFile use only the virtual verbs, so any env that implements those verbs gets them too.
 */
#include "store/StoreEnv.h"

#include <fcntl.h>
#include <dirent.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/UniqueFd.h"

namespace quibrel {

namespace {

// Falls back to EIO when errno is 0, so a failure can never be reported as 0, which callers read
// as done.
int Errno() { return errno != 0 ? errno : EIO; }

class PosixFile final : public StoreFile {
 public:
  PosixFile(UniqueFd fd, bool read_only) : fd_(std::move(fd)), read_only_(read_only) {}

  // Loops because pread may return fewer bytes than asked. It stops short only at end of file: for
  // a 10-byte file read at offset 4 with n = 100, it returns 6. On error it returns -1, and any
  // count already read is dropped.
  int64_t ReadAt(int64_t offset, void* buffer, size_t n) override {
    if (offset < 0) {
      errno = EINVAL;
      return -1;
    }
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_.get(), p + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
  }

  // Unlike ReadAt, this returns an errno value rather than -1. Short writes are resumed at the
  // advanced offset until all n bytes are in.
  int WriteAt(int64_t offset, const void* bytes, size_t n) override {
    if (offset < 0) return EINVAL;
    auto* p = static_cast<const char*>(bytes);
    while (n > 0) {
      const ssize_t put = ::pwrite(fd_.get(), p, n, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      // A write that takes nothing without a reason is a full disk.
      if (put <= 0) return put < 0 ? Errno() : ENOSPC;
      p += put;
      offset += put;
      n -= static_cast<size_t>(put);
    }
    return 0;
  }

  int64_t Size() override {
    struct stat st {};
    return ::fstat(fd_.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }

  int Truncate(int64_t length) override {
    int rc;
    do {
      rc = ::ftruncate(fd_.get(), static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : Errno();
  }

  // fdatasync also makes the length durable when it changed, which is what Sync promises for
  // Truncate and appends.
  int Sync() override { return ::fdatasync(fd_.get()) == 0 ? 0 : Errno(); }

  // An fstat failure yields the all-zero identity, so callers that compare identities should check
  // the inode against 0.
  FileIdentity Identity() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

  // Without wait, LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of
  // blocking.
  int Lock(LockKind kind, bool wait) override {
    const int op = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    int rc;
    do {
      rc = ::flock(fd_.get(), op);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : Errno();
  }

  void Unlock() override { ::flock(fd_.get(), LOCK_UN); }

  bool read_only() const override { return read_only_; }

 private:
  UniqueFd fd_;
  bool read_only_;
};

// O_CLOEXEC is always added. Mode 0644 only matters with O_CREAT. Returns -1 with errno set when
// open fails.
int OpenFd(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixEnv final : public StoreEnv {
 public:
  // The out-pointer is cleared first, so it is empty on every failure.
  int Open(const std::string& path, int flags, std::unique_ptr<StoreFile>* file) override {
    file->reset();
    int os = (flags & kWrite) ? O_RDWR : O_RDONLY;
    if (flags & kCreate) os |= O_CREAT;
    if (flags & kTruncate) os |= O_TRUNC;
    if (flags & kNoFollow) os |= O_NOFOLLOW;
    int fd = OpenFd(path, os);
    bool read_only = !(flags & kWrite);
    // The read-only retry only happens on the three refusals that mean writing is not allowed, not
    // on errors such as ENOENT.
    if (fd < 0 && (flags & kWrite) && (flags & kReadIfRefused) &&
        (errno == EROFS || errno == EACCES || errno == EPERM)) {
      const int refused = errno;
      fd = OpenFd(path, O_RDONLY | ((flags & kNoFollow) ? O_NOFOLLOW : 0));
      // If the read-only open also fails, the caller sees why writing was refused rather than the
      // later read error.
      if (fd < 0) errno = refused;
      read_only = true;
    }
    if (fd < 0) return Errno();
    *file = std::make_unique<PosixFile>(UniqueFd(fd), read_only);
    return 0;
  }

  int Rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : Errno();
  }

  int Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : Errno(); }

  int MakeFolder(const std::string& path) override { return ::mkdir(path.c_str(), 0755) == 0 ? 0 : Errno(); }

  int SyncFolder(const std::string& path) override {
    // O_DIRECTORY makes a path that is not a folder fail instead of syncing a plain file.
    const UniqueFd dir(OpenFd(path, O_RDONLY | O_DIRECTORY));
    if (!dir.valid()) return Errno();
    return ::fsync(dir.get()) == 0 ? 0 : Errno();
  }

  int Stat(const std::string& path, FileIdentity* identity, int64_t* size) override {
    struct stat st {};
    // lstat reports a symbolic link itself, never the file it points to.
    if (::lstat(path.c_str(), &st) != 0) return Errno();
    if (identity) *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (size) *size = static_cast<int64_t>(st.st_size);
    return 0;
  }

  Kind KindOf(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Kind::kMissing;
    return S_ISREG(st.st_mode) ? Kind::kFile : S_ISDIR(st.st_mode) ? Kind::kFolder : Kind::kOther;
  }

  // Entries read before a readdir error are still returned, sorted, along with that error.
  int List(const std::string& folder, std::vector<std::string>* names) override {
    names->clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return Errno();
    // readdir returns null both at the end and on error, so errno is cleared first; only a changed
    // errno marks an error.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    std::sort(names->begin(), names->end());
    return error;
  }

  int Link(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : Errno();
  }

  int Exchange(const std::string& a, const std::string& b) override {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : Errno();
  }

  int RemoveFolder(const std::string& path) override { return ::rmdir(path.c_str()) == 0 ? 0 : Errno(); }

  int CopyFile(const std::string& from, const std::string& to) override {
    // O_EXCL on the output makes an existing `to` fail with EEXIST. FICLONE shares extents where
    // it can; otherwise copy_file_range moves up to 1 GiB per call, advancing both file offsets.
    const UniqueFd in(OpenFd(from, O_RDONLY | O_NOFOLLOW));
    if (!in.valid()) return Errno();
    UniqueFd out(OpenFd(to, O_WRONLY | O_CREAT | O_EXCL));
    if (!out.valid()) return Errno();
    // Shared extents where the file system has them, else the kernel moves the bytes.
    if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
      bool moved = false;
      for (;;) {
        const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, size_t{1} << 30, 0);
        if (n < 0 && errno == EINTR) continue;
        // Falls back only before any byte has moved, so the base-class copy can start again from
        // offset 0 into a fresh file. The descriptor is closed and `to` unlinked first, because
        // that copy needs `to` to be missing.
        if (n < 0 && !moved && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
          out = UniqueFd();
          ::unlink(to.c_str());
          return StoreEnv::CopyFile(from, to);
        }
        if (n < 0) return Errno();
        if (n == 0) break;
        moved = true;
      }
    }
    struct stat st {};
    // If fstat fails, the times are left as they are and the copy still succeeds.
    if (::fstat(in.get(), &st) == 0) {
      // The copy keeps the source's modification time: a backup that matches the store's files
      // is recognised as unchanged.
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      if (::futimens(out.get(), times) != 0) return Errno();
    }
    // Write-back starts now; the caller syncs every copied file at the end.
    ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    return out.Close() ? 0 : Errno();
  }
};

}  // namespace

StoreEnv& StoreEnv::Posix() {
  // A function-local static is built once, on the first call, and its construction is thread-safe.
  static PosixEnv env;
  return env;
}

// Examples: "a/b/c" gives "a/b", "/x" gives "/", "x" gives ".", and "a/b/" gives "a/b".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int StoreEnv::CopyFile(const std::string& from, const std::string& to) {
  std::unique_ptr<StoreFile> in, out;
  if (const int error = Open(from, kRead | kNoFollow, &in); error != 0) return error;
  // Open with kCreate alone would reuse an existing file, so `to` is checked as missing first.
  if (KindOf(to) != Kind::kMissing) return EEXIST;
  if (const int error = Open(to, kWrite | kCreate | kNoFollow, &out); error != 0) return error;
  // Copies in 1 MiB chunks until ReadAt returns 0. An empty source leaves an empty `to`.
  std::string buffer(size_t{1} << 20, '\0');
  for (int64_t at = 0;;) {
    const int64_t n = in->ReadAt(at, buffer.data(), buffer.size());
    if (n < 0) return Errno();
    if (n == 0) return 0;
    if (const int error = out->WriteAt(at, buffer.data(), static_cast<size_t>(n)); error != 0) return error;
    at += n;
  }
}

int StoreEnv::RemoveAll(const std::string& path) {
  // KindOf does not follow links, so a symbolic link to a folder is unlinked rather than emptied.
  const Kind kind = KindOf(path);
  if (kind == Kind::kMissing) return 0;
  if (kind != Kind::kFolder) return Remove(path);
  std::vector<std::string> names;
  int error = List(path, &names);
  for (const std::string& name : names)
    if (const int e = RemoveAll(path + "/" + name); e != 0 && error == 0) error = e;
  if (error != 0) return error;
  return RemoveFolder(path);
}

int StoreEnv::WriteWholeFile(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".new";
  std::unique_ptr<StoreFile> file;
  // kTruncate empties a ".new" file left over from an earlier failed attempt.
  int error = Open(temporary, kWrite | kCreate | kTruncate | kNoFollow, &file);
  if (error == 0) error = file->WriteAt(0, bytes.data(), bytes.size());
  if (error == 0) error = file->Sync();
  // Closes the temporary file before the rename. If Open failed, the later steps are skipped
  // because error is already set.
  file.reset();
  if (error == 0) error = Rename(temporary, path);
  if (error != 0) {
    // The result of removing the temporary file is ignored, so the original error is the one
    // returned.
    Remove(temporary);
    return error;
  }
  // The rename lives in the folder: without this a power loss may bring the old file back.
  return SyncFolder(FolderOf(path));
}

}  // namespace quibrel
