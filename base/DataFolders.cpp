#include "base/DataFolders.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/FileContents.h"

namespace quibrel {
namespace {

constexpr char kOwnFolder[] = "quibrel/";

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// An XDG variable's value when it is usable: set, non-empty and absolute.
std::string XdgValue(const FolderEnvironment& env, const char* name) {
  const char* value = env.variable ? env.variable(name) : nullptr;
  if (value == nullptr || value[0] != '/') return {};
  return WithSlash(value);
}

std::string Home(const FolderEnvironment& env) {
  const char* home = env.variable ? env.variable("HOME") : nullptr;
  if (home != nullptr && home[0] == '/') return WithSlash(home);
  std::string fallback = env.home ? env.home() : std::string();
  if (!fallback.empty() && fallback[0] == '/') return WithSlash(fallback);
  return "/tmp/";
}

std::string XdgFolder(const FolderEnvironment& env, const char* name, const char* below_home) {
  std::string base = XdgValue(env, name);
  if (base.empty()) base = Home(env) + below_home;
  return base + kOwnFolder;
}

std::string CacheFolder(const FolderEnvironment& env) {
  return XdgFolder(env, "XDG_CACHE_HOME", ".cache/");
}

bool InGroup(gid_t gid) {
  if (gid == getegid()) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `folder` and its missing parents; the ones made here are private to the user. Empty
// when the folder exists afterwards and can be written, else the reason.
std::string MakeFolder(const std::string& folder) {
  std::string path;
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    path = folder.substr(0, at);
    if (path.empty() || path.back() == '/') continue;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (!FolderIsWritable(folder)) return std::strerror(EACCES);
  return {};
}

// Copies a default file into place unless one is there; never replaces the user's file.
std::string SeedFile(const std::string& source, const std::string& destination) {
  if (::access(destination.c_str(), F_OK) == 0) return {};
  std::string bytes;
  try {
    bytes = ReadTextFile(source, true);
  } catch (...) {
    return "cannot read " + source;
  }
  // O_EXCL: a second start racing this one keeps whichever copy came first.
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? std::string() : std::string(std::strerror(errno));
  const bool ok = WriteAll(fd, bytes.data(), bytes.size());
  const bool closed = ::close(fd) == 0;
  if (ok && closed) return {};
  const std::string why = std::strerror(errno ? errno : EIO);
  ::unlink(destination.c_str());
  return why;
}

std::string Problem(const char* what, const std::string& folder, const std::string& why) {
  return std::string("Cannot use the ") + what + " folder " + folder + ": " + why;
}

}  // namespace

DataFolders DataFolders::InProgramFolder(std::string program_folder) {
  DataFolders f;
  f.program = WithSlash(std::move(program_folder));
  f.data = f.config = f.pages = f.log = f.program;
  return f;
}

FolderEnvironment FolderEnvironment::Process() {
  FolderEnvironment env;
  env.variable = [](const char* name) -> const char* { return std::getenv(name); };
  env.home = []() -> std::string {
    const struct passwd* pw = ::getpwuid(::getuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
  };
  return env;
}

bool FolderIsWritable(const std::string& folder) {
  struct stat st;
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A read-only mount or an ACL says no even when the bits say yes.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) != 0;
  if (InGroup(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

DataFolders ResolveDataFolders(const std::string& program_folder, const FolderEnvironment& env) {
  DataFolders f = DataFolders::InProgramFolder(program_folder);
  const bool marked = ::access((f.program + kPerUserMarker).c_str(), F_OK) == 0;
  if (!marked && FolderIsWritable(f.program)) return f;
  f.per_user = true;
  f.data = XdgFolder(env, "XDG_DATA_HOME", ".local/share/");
  f.config = XdgFolder(env, "XDG_CONFIG_HOME", ".config/");
  const std::string runtime = XdgValue(env, "XDG_RUNTIME_DIR");
  f.pages = runtime.empty() ? CacheFolder(env) : runtime + kOwnFolder;
  f.log = XdgFolder(env, "XDG_STATE_HOME", ".local/state/");
  return f;
}

void PrepareLogFolder(DataFolders& f) {
  if (f.per_user && !MakeFolder(f.log).empty()) f.log.clear();
}

std::vector<std::string> PrepareDataFolders(DataFolders& f, const FolderEnvironment& env) {
  std::vector<std::string> problems;
  // A self-contained folder ships complete; what is missing there is damage to report, not to
  // paper over.
  if (!f.per_user) return problems;

  // The log first, so that every later problem can be recorded.
  PrepareLogFolder(f);

  std::string why = MakeFolder(f.pages);
  if (!why.empty()) {
    const std::string cache = CacheFolder(env);
    if (cache != f.pages && MakeFolder(cache).empty()) {
      f.pages = cache;
      why.clear();
    }
  }
  if (why.empty()) {
    for (const char* sub : {"html", "temp"}) {
      why = MakeFolder(f.pages + sub);
      if (!why.empty()) {
        problems.push_back(Problem("pages", f.pages + sub, why));
        break;
      }
    }
  } else {
    problems.push_back(Problem("pages", f.pages, why));
  }

  // A store that is there but cannot be written (a read-only disk) is still used: it opens
  // read-only, to be shown and taught from.
  if (!IsFolder(f.data + "knowledge/trees") || !IsFolder(f.data + "knowledge/units")) {
    why = MakeFolder(f.data);
    for (const char* sub : {"knowledge/trees", "knowledge/units"})
      if (why.empty()) why = MakeFolder(f.data + sub);
    if (!why.empty()) problems.push_back(Problem("knowledge", f.data, why));
  }

  why = MakeFolder(f.config);
  if (why.empty()) why = SeedFile(f.program + "Quibrel.cini", f.config + "Quibrel.cini");
  if (!why.empty()) problems.push_back(Problem("settings", f.config, why));
  return problems;
}

}  // namespace quibrel
