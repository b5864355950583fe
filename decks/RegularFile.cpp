#include "decks/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quibrel::decks {

int OpenError(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

bool RegularFile::Open(const std::string& path, uint64_t max_bytes, std::string* problem) {
  path_ = path;
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
  fd_.Reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd_.valid()) {
    *problem = "Cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) {
    *problem = "Cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *problem = path + " is not a regular file (a folder, pipe or device cannot be imported).";
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  if (size_ > max_bytes) {
    *problem = path + " is larger than " + std::to_string(max_bytes >> 20) + " MiB (" +
               std::to_string(size_ >> 20) + " MiB); it was not read.";
    return false;
  }
  // Reads from here on may block like any file read; a regular file never stalls.
  const int flags = fcntl(fd_.get(), F_GETFL);
  if (flags >= 0) fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool RegularFile::ReadAll(std::string* bytes, std::string* problem) {
  bytes->clear();
  bytes->resize(size_);
  size_t done = 0;
  while (done < size_) {
    const ssize_t got = pread(fd_.get(), bytes->data() + done, size_ - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *problem = "Cannot read " + path_ + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) break;  // shrank while we read: take what is there
    done += static_cast<size_t>(got);
  }
  bytes->resize(done);
  return true;
}

int RegularFile::Release() { return fd_.Release(); }

std::string NameFromPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace quibrel::decks
