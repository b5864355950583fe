#include "base/XFunc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/PercentEncoding.h"
#include "base/SourceIds.h"
#include "base/UniqueFd.h"
#include "base/UnicodeFold.h"

namespace quibrel {

namespace fs = std::filesystem;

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

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Directory entries sorted by name, so walks (and where a failing walk stops) do not depend on
// the file system's enumeration order.
std::vector<fs::directory_entry> SortedEntries(const std::string& folder, std::error_code& ec) {
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

// A real folder, not a link to one: walks never follow links into other trees (or loops).
bool IsRealFolder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

uint32_t CopyTree(const std::string& source, const std::string& target) {
  uint32_t copied = 0;
  std::error_code ec;
  for (const auto& entry : SortedEntries(source, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsRealFolder(entry)) {
      std::string sub = target + name + "/";
      CreateFolderPath(sub);
      copied += CopyTree(source + name + "/", sub);
    } else if (CopyFileFromUrl(target + name, source + name, true)) {
      ++copied;
    }
  }
  return copied;
}

bool DeleteTree(const std::string& folder) {
  std::error_code ec;
  auto entries = SortedEntries(folder, ec);
  if (ec) return false;
  for (const auto& entry : entries) {
    const std::string path = folder + entry.path().filename().string();
    if (IsRealFolder(entry)) {
      if (!DeleteTree(path + "/")) return false;
    } else if (::unlink(path.c_str()) != 0) {
      return false;
    }
  }
  return ::rmdir(folder.c_str()) == 0;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// "file:///path", "file://localhost/path" and "file:\\path" name a local file; anything else is
// taken as a plain path. URLs are percent-decoded, plain paths are not.
std::string LocalPathOf(const std::string& source) {
  if (StartsWithNoCase(source, "file://localhost/")) return PercentDecode(source.substr(16));
  if (StartsWithNoCase(source, "file:///")) return PercentDecode(source.substr(7));
  if (StartsWithNoCase(source, "file://")) return PercentDecode(source.substr(7));
  if (StartsWithNoCase(source, "file:\\\\")) return source.substr(7);
  return source;
}


}  // namespace

// --- folders and files ---

uint32_t CopyFolderInto(const std::string& source, const std::string& destination) {
  const std::string from = WithSlash(source);
  const std::string to = WithSlash(destination);
  CreateFolderPath(to);
  std::string name = fs::path(from.substr(0, from.size() - 1)).filename().string();
  const std::string target = name.empty() ? to : to + name + "/";
  CreateFolderPath(target);
  return CopyTree(from, target);
}

bool DeleteFileOrFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DeleteTree(WithSlash(path));
  return ::unlink(path.c_str()) == 0;
}

void DeleteFiles(const std::string& folder, const std::string& extension, bool no_recursion) {
  const std::string base = WithSlash(folder);
  std::error_code ec;
  for (const auto& entry : SortedEntries(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsRealFolder(entry)) {
      if (!no_recursion) DeleteFiles(base + name, extension, false);
      continue;
    }
    if (!extension.empty()) {
      size_t dot = name.rfind('.');
      if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, extension) != 0)
        continue;
    }
    ::unlink((base + name).c_str());
  }
}

bool CreateFolderPath(const std::string& path) {
  for (size_t pos = path.find('/', 1); ; pos = path.find('/', pos + 1)) {
    std::string prefix = path.substr(0, pos);
    if (!prefix.empty()) ::mkdir(prefix.c_str(), 0755);
    if (pos == std::string::npos) break;
  }
  return true;
}

bool CopyFileFromUrl(const std::string& destination, const std::string& source, bool overwrite) {
  const std::string from = LocalPathOf(source);
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return false;
  if (fs::exists(destination, ec) && fs::equivalent(from, destination, ec)) return false;
  auto options = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
  return fs::copy_file(from, destination, options, ec) && !ec;
}

// --- whole files ---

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

// --- text ---

void AppendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}


std::string ToNarrow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string ToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = DecodeUtf8(text, pos);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string NumberToText(uint32_t number, bool hex) {
  char buf[16];
  std::snprintf(buf, sizeof buf, hex ? "0x%x" : "%u", number);
  return buf;
}

std::string SignedToText(int32_t number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", number);
  return buf;
}

std::string UpperCyrillic(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    unsigned char b = static_cast<unsigned char>(ch);
    // Plain ASCII rule rather than toupper(): the result must not depend on the process locale.
    if (b >= 'a' && b <= 'z') ch = static_cast<char>(b - 32);
    else if (b >= 224) ch = static_cast<char>(b - 32);
  }
  return out;
}

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = FoldCase(DecodeUtf8(a, i));
    char32_t cb = FoldCase(DecodeUtf8(b, j));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  int bytes = a.compare(b);
  return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

bool IsDigits(const std::u16string& text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

int32_t FindFrom(const std::u16string& text, const std::u16string& pattern, int32_t start) {
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) >= text.size()) return -1;
  size_t pos = text.find(pattern, static_cast<size_t>(start));
  return pos == std::u16string::npos ? -1 : static_cast<int32_t>(pos);
}

namespace {
template <typename Text>
int32_t FindLastIn(const Text& text, const Text& pattern, int32_t start) {
  size_t from = (start < 0 || static_cast<size_t>(start) > text.size()) ? text.size()
                                                                        : static_cast<size_t>(start);
  size_t pos = text.rfind(pattern, from);
  return pos == Text::npos ? -1 : static_cast<int32_t>(pos);
}
}  // namespace

int32_t FindLast(const std::u16string& text, const std::u16string& pattern, int32_t start) {
  return FindLastIn(text, pattern, start);
}

int32_t FindLast(const std::string& text, const std::string& pattern, int32_t start) {
  return FindLastIn(text, pattern, start);
}

std::string ReplaceAll(const std::string& text, const std::string& pattern,
                       const std::string& replacement) {
  // An empty pattern occurs everywhere and nowhere; replacing it would never end.
  if (pattern.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t pos; (pos = text.find(pattern, from)) != std::string::npos;
       from = pos + pattern.size()) {
    out.append(text, from, pos - from);
    out += replacement;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace quibrel
