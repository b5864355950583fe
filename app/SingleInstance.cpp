#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace quibrel::app {

SingleInstance::SingleInstance(const std::string& name, const std::string& folder) {
  std::string where = folder;
  std::string file = name + ".lock";
  if (where.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
      where = runtime;
    } else {
      std::error_code ec;
      where = std::filesystem::temp_directory_path(ec).string();
      if (where.empty()) where = "/tmp";
      // A shared temp folder: other users must neither block nor share our lock.
      file = name + "-" + std::to_string(getuid()) + ".lock";
    }
  }
  if (where.back() != '/') where += '/';
  path_ = where + file;
  // No following of links: in a shared folder someone else could have planted one.
  const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace quibrel::app
