#include "store/ExportTarget.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "base/ErrorLog.h"
#include "base/Refusal.h"
#include "base/SourceIds.h"

namespace quibrel {

namespace {

constexpr uint32_t kLineRefused = 800;

std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// `path` with every symbolic link and ".." resolved; a missing last part is kept as named.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return buffer;
  const std::string trimmed = Trimmed(path);
  const size_t slash = trimmed.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (!::realpath(folder.c_str(), buffer)) return trimmed;
  const std::string parent = buffer;
  return parent == "/" ? "/" + name : parent + "/" + name;
}

// Where a write to `path` lands: the writer follows links, dangling ones too.
std::string LinkTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(PATH_MAX);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return path;
    std::string next(target.data(), static_cast<size_t>(n));
    if (next[0] != '/') {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    }
    path = std::move(next);
  }
  return path;
}

bool Inside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root == "/" || path[root.size()] == '/'));
}

bool HoldsInode(const std::string& folder, dev_t dev, ino_t ino, int depth) {
  if (depth > 8) return false;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_dev == dev && st.st_ino == ino) found = true;
    else if (S_ISDIR(st.st_mode)) found = HoldsInode(path, dev, ino, depth + 1);
    if (found) break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

void RefuseStoreTarget(const std::string& target, const std::string& knowledge_folder) {
  const std::string knowledge = Resolved(Trimmed(knowledge_folder));
  const size_t slash = knowledge.rfind('/');
  const std::string backups = (slash == std::string::npos ? std::string() : knowledge.substr(0, slash + 1)) + "backups";
  const std::string lands = Resolved(LinkTarget(target));
  const std::string roots[] = {knowledge, Resolved(backups)};
  bool refused = false;
  for (const std::string& root : roots) refused = refused || Inside(lands, root);
  struct stat st {};
  // Another name of a store file (a hard link) is the store file all the same.
  if (!refused && ::stat(lands.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
    for (const std::string& root : roots) refused = refused || HoldsInode(root, st.st_dev, st.st_ino, 0);
  if (!refused) return;
  RaiseRefusal(source::kDBTeacher, kLineRefused, Refusal::Kind::kInsideStore,
               "Can't export to " + target + ": it is, or leads to, a file of the knowledge store or of its backups (" +
                   lands + "), which the export would overwrite; choose a file outside " + knowledge + " and " +
                   backups);
}

}  // namespace quibrel
