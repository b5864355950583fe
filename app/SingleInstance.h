#pragma once
// One running trainer per user: an exclusive lock on a file named after the instance name, held
// for as long as the object lives (the process's life). The file lies in $XDG_RUNTIME_DIR, or
// in the temp folder with the user id in its name when there is none.

#include <string>

namespace quibrel::app {

inline constexpr char kInstanceName[] = "{5B1C9E47-2D8A-4F63-91B0-C7E4A6D23F58}";

class SingleInstance {
 public:
  // Tries to take the lock; `folder` overrides where the lock file lies (tests).
  explicit SingleInstance(const std::string& name = kInstanceName, const std::string& folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when another process holds the lock, or the lock file could not be made or locked.
  bool Acquired() const { return fd_ >= 0; }
  const std::string& LockPath() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace quibrel::app
