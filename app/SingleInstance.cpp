#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quibrel::app {
namespace {

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& name, const std::string& folder) {
  if (!folder.empty()) {
    TryLock(WithSlash(folder) + name + ".lock");
    return;
  }
  // A runtime folder that is not an absolute path is no folder at all.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && TryLock(WithSlash(runtime) + name + ".lock")) return;
  std::error_code ec;
  std::string temp = std::filesystem::temp_directory_path(ec).string();
  if (temp.empty()) temp = "/tmp";
  // A shared temp folder: other users must neither block nor share our lock.
  TryLock(WithSlash(temp) + name + "-" + std::to_string(getuid()) + ".lock");
}

bool SingleInstance::TryLock(const std::string& path) {
  path_ = path;
  // No following of links: in a shared folder someone else could have planted one.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    problem_ = "Can't open the lock file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
      held_elsewhere_ = true;
      problem_.clear();
      return true;
    }
    problem_ = "Can't lock " + path + ": " + std::strerror(error);
    return false;
  }
  fd_ = fd;
  problem_.clear();
  return true;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace quibrel::app
