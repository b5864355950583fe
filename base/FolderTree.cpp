/*
 * Copies and deletes folder trees and single files, listing and copying with std::filesystem and
 * removing and creating with POSIX calls. Every walk lists a folder through SortedEntries, so
 * entries are handled in name order. Walks enter only real folders, so links are copied or
 * unlinked like files. Folder paths inside the walks end in "/", which WithSlash adds at the
 * public entry points. CopyFileFromUrl accepts file: URLs as well as plain paths.
 */
#include "base/FolderTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/PercentEncoding.h"

namespace quibrel {

namespace fs = std::filesystem;

namespace {

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Directory entries sorted by name, so walks (and where a failing walk stops) do not depend on
// the file system's enumeration order.
std::vector<fs::directory_entry> SortedEntries(const std::string& folder, std::error_code& ec) {
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(folder, ec);
  // A listing error part way returns the entries read so far with ec set; CopyTree copies that
  // partial list, while DeleteTree gives up.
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
  // is_directory follows a link and is_symlink does not, so a link to a folder is false here.
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

uint32_t CopyTree(const std::string& source, const std::string& target) {
  uint32_t copied = 0;
  std::error_code ec;
  // Only copied files are counted, not folders. A link to a folder, a broken link or a non-regular
  // file fails CopyFileFromUrl's regular-file check and is skipped; existing target files are
  // overwritten.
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
  // Stops at the first entry that cannot be removed, with the entries before it in name order
  // already gone; a link to a folder is unlinked, never entered.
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

uint32_t CopyFolderInto(const std::string& source, const std::string& destination) {
  const std::string from = WithSlash(source);
  const std::string to = WithSlash(destination);
  CreateFolderPath(to);
  // For source "/x/skins/", the name is "skins" and the files land in destination "skins/"; for
  // "/", the name is empty and the contents go straight into destination.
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
      // Matched after the last dot, case-sensitively and without the dot: "gz" matches "a.tar.gz",
      // "tar.gz" matches nothing. An empty extension deletes every file; folders stay and unlink
      // failures are ignored.
      size_t dot = name.rfind('.');
      if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, extension) != 0)
        continue;
    }
    ::unlink((base + name).c_str());
  }
}

bool CreateFolderPath(const std::string& path) {
  // Starting at 1 skips an absolute path's leading "/": "/a/b/" tries "/a", "/a/b", then "/a/b/".
  // mkdir errors, existing folders included, are ignored, so the result is always true.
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
  // A destination that is the source file itself gives false. Without overwrite, an existing
  // destination makes copy_file report an error, so the result is also false.
  if (fs::exists(destination, ec) && fs::equivalent(from, destination, ec)) return false;
  auto options = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
  return fs::copy_file(from, destination, options, ec) && !ec;
}

}  // namespace quibrel
