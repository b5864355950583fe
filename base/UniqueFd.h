#pragma once
// An owned file descriptor, closed when the owner goes: early returns and exceptions on error
// paths cannot leak it.

#include <unistd.h>

#include <utility>

namespace quibrel {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd` (a negative value means none).
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the caller owns it.
  int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes the current descriptor (if any) and takes `fd`.
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now for a caller that must know: a late write error shows up only here. False when
  // close() failed (errno set) or nothing was open.
  bool Close() noexcept { return fd_ >= 0 && ::close(Release()) == 0; }

 private:
  int fd_ = -1;
};

}  // namespace quibrel
