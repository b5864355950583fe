#pragma once
// What one run of a program owns, built once in its main() and handed down: the folders, the
// texts of the current language, the teaching flags and locks, the studying session, the quiet
// times and the open store. Every other part receives the pieces it uses through its
// constructor, so nothing reaches them from afar and a test builds a root of its own.
//
// The trainer's main() never destroys its root (the process ends with _exit() while a teaching
// worker may still read the flags or hold a lock). Main thread only, except what the flags and
// locks say of themselves.

#include <memory>

#include "app/PageState.h"
#include "app/StudyProgress.h"
#include "app/TeachingLocks.h"
#include "app/Texts.h"
#include "base/DataFolders.h"
#include "teaching/TeachingFlags.h"

namespace quibrel {
class DBTeacher;
}

namespace quibrel::app {

class QuietTimes;

class AppRoot {
 public:
  explicit AppRoot(DataFolders folders);
  ~AppRoot();
  AppRoot(const AppRoot&) = delete;
  AppRoot& operator=(const AppRoot&) = delete;

  const DataFolders& folders() const { return folders_; }
  // Changed in place when the language changes; readers keep the reference.
  Texts& texts() { return texts_; }
  const Texts& texts() const { return texts_; }
  // Shared because a teaching worker may outlive the run that made it.
  const std::shared_ptr<TeachingFlags>& shared_flags() const { return flags_; }
  TeachingFlags& flags() const { return *flags_; }
  TeachingLocks& locks() { return locks_; }
  StudySession& session() { return session_; }
  // The Knowledge Manager's selection, kept from one browser window to the next.
  PageState& page_state() { return page_state_; }

  // Made once the settings they come from have been read; null before.
  DBTeacher* store() const { return store_.get(); }
  void SetStore(std::unique_ptr<DBTeacher> store);
  QuietTimes* quiet_times() const { return quiet_.get(); }
  void SetQuietTimes(std::unique_ptr<QuietTimes> quiet);

  // The top-level handler's first step: teaching switched off and the locks kept (RetireTeaching).
  void RetireTeaching();

 private:
  DataFolders folders_;
  Texts texts_;
  std::shared_ptr<TeachingFlags> flags_;
  TeachingLocks locks_;
  StudySession session_;
  PageState page_state_;
  std::unique_ptr<DBTeacher> store_;
  std::unique_ptr<QuietTimes> quiet_;
};

}  // namespace quibrel::app
