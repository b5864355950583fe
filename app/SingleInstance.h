#pragma once
// One running trainer per user: an exclusive lock on a file named after the instance name, held
// for as long as the object lives (the process's life). The file lies in $XDG_RUNTIME_DIR (when
// it is an absolute path), or in the temp folder with the user id in its name when there is none
// or the lock cannot be made there.
//
// Only a lock that another process holds makes a second start; a lock that cannot be made at all
// (a folder that is not there or not writable, a link in the file's place) is no sign of another
// trainer, and the caller may start without it.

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
  // True only when another process holds the lock: a trainer runs already.
  bool HeldElsewhere() const { return held_elsewhere_; }
  // The lock file tried last (the one held when Acquired).
  const std::string& LockPath() const { return path_; }
  // Why no lock was taken when neither Acquired nor HeldElsewhere; empty otherwise.
  const std::string& Problem() const { return problem_; }

 private:
  // Tries the lock file `path`; true when the question is settled (taken or held elsewhere).
  bool TryLock(const std::string& path);

  std::string path_;
  std::string problem_;
  int fd_ = -1;
  bool held_elsewhere_ = false;
};

}  // namespace quibrel::app
