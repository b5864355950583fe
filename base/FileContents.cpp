#include "base/FileContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/SourceIds.h"
#include "base/UniqueFd.h"

namespace quibrel {

namespace {

constexpr char kIoError[] = "File input-output error occurred";

// Log line numbers are part of the log format users send us.
constexpr uint32_t kLineReadTextOpen = 738;
constexpr uint32_t kLineWriteWideOpen = 1141;
constexpr uint32_t kLineWriteWidePath = 1142;
constexpr uint32_t kLineReadWideOpen = 1175;
constexpr uint32_t kLineReadWidePath = 1176;

// Templates, pages and help files are kilobytes to a few megabytes; anything past this is not a
// file these helpers were meant for, and reading it whole would only exhaust memory.
constexpr size_t kMaxWholeFile = size_t{256} << 20;

}  // namespace

ReadStatus ReadFileBytes(const std::string& path, size_t max_bytes, std::string& bytes) {
  bytes.clear();
  // Non-blocking open, so a named pipe in the file's place cannot stall us before it is refused.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return ReadStatus::kCannotOpen;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadStatus::kCannotOpen;
  // Only regular files: a pipe, socket or device could block or never end.
  if (!S_ISREG(st.st_mode)) return ReadStatus::kNotRegular;
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return ReadStatus::kTooLarge;
  bytes.reserve(static_cast<size_t>(st.st_size));
  // The size is only a hint (a file can grow while read, /proc files report none), so the cap
  // is checked again as the bytes arrive.
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      bytes.clear();
      return ReadStatus::kCannotOpen;
    }
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) {
      bytes.clear();
      bytes.shrink_to_fit();
      return ReadStatus::kTooLarge;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return ReadStatus::kOk;
}

namespace {

// The file a path names in the end: a symbolic link (or a chain of them, relative ones read from
// their own folder) is followed to the path it points at, which need not exist yet. A loop or a
// chain too long to follow leaves the last link's path, so the rename replaces that link.
std::string FinalTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    if (target[0] != '/') {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    }
    path = std::move(target);
  }
  return path;
}

}  // namespace

bool WriteFileAtomically(const std::string& link_or_path, const std::string& bytes) {
  // Replacing a link would cut it off from the file it stands for.
  const std::string path = FinalTarget(link_or_path);
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // Keep the permissions of the file being replaced; a new file gets the usual 0644.
  struct stat st {};
  ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) ok = false, error = errno;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, error = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    errno = error;
    return false;
  }
  // The rename itself lives in the folder: flush it too, or a crash may bring back the old file.
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  FlushFolder(folder);
  return true;
}

void FlushFolder(const std::string& folder) {
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

std::string ReadTextFile(const std::string& path, bool keep_as_is) {
  std::string bytes;
  if (ReadFileBytes(path, kMaxWholeFile, bytes) != ReadStatus::kOk)
    RaiseMessage(source::kXFunc, kLineReadTextOpen, kIoError);
  if (keep_as_is) {
    size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);
  } else {
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
  }
  return bytes;
}

std::u16string ReadWideFile(const std::string& path) {
  std::string bytes;
  if (ReadFileBytes(path, kMaxWholeFile, bytes) != ReadStatus::kOk) {
    LogError(source::kXFunc, ErrorLogPath(), kLineReadWideOpen, kIoError);
    LogError(source::kXFunc, ErrorLogPath(), kLineReadWidePath, path);
    throw ErrorMessage(kIoError);
  }
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAllAt(int fd, int64_t offset, void* buffer, size_t size) {
  if (offset < 0) return false;
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void WriteWideFile(const std::string& path, const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  bool ok = fd.valid() && WriteAll(fd.get(), bytes.data(), bytes.size());
  if (fd.valid() && !fd.Close()) ok = false;
  if (!ok) {
    LogError(source::kXFunc, ErrorLogPath(), kLineWriteWideOpen, kIoError);
    LogError(source::kXFunc, ErrorLogPath(), kLineWriteWidePath, path);
    throw ErrorMessage(kIoError);
  }
}

}  // namespace quibrel
