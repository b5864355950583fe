#pragma once
// The three re-entrant locks of the teaching cycle, owned by the program's root (AppRoot).
//
//   teaching  question handler, Knowledge Manager, Stop Education, Get Question, language, skin
//   menu      tray menu, page actions, Get Question, language, skin
//   restart   Get Question, language, skin, the browser window's navigation handler
//
// They are taken on the main thread only, where being re-entrant they never block one another;
// they mark which commands hold the teaching state rather than guard memory between threads.
// Code that ever takes them on another thread takes them in this order: teaching, menu, restart.

#include <mutex>

namespace quibrel {
class TeachingFlags;
}

namespace quibrel::app {

struct TeachingLocks {
  std::recursive_mutex teaching;
  std::recursive_mutex menu;
  std::recursive_mutex restart;
};

// The top-level handler's first step: teaching is switched off and the calling thread takes
// the three locks for the rest of the process, so no worker asks a question and no other
// thread enters a teaching step while the crash box is up. A lock another thread holds is left alone rather than
// waited for: the handler must never hang.
void RetireTeaching(TeachingFlags& flags, TeachingLocks& locks);

}  // namespace quibrel::app
