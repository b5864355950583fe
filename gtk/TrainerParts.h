#pragma once
// Where the trainer meets the other layers' pieces: the teaching locks, the page session of the
// browser window, the browser settings and the question handler the worker calls.

#include <memory>
#include <mutex>

#include "app/Ports.h"
#include "teaching/TeachingThread.h"

namespace quibrel {
class DBTeacher;
class TeachingFlags;
}

namespace quibrel::gtk {

class GtkMainThread;

struct TrainerLocks {
  std::recursive_mutex teaching;
  std::recursive_mutex menu;
  std::recursive_mutex restart;
};
TrainerLocks& ProcessLocks();

// Everything a page session or the question handler may need, valid for the trainer's run.
struct TrainerContext {
  DBTeacher& database;
  app::MessageBoxes& boxes;
  app::FileDialogs& dialogs;
  app::Launcher& launcher;
  TeachingFlags& flags;
  TrainerLocks& locks;
  std::shared_ptr<GtkMainThread> main_thread;
  app::PageWindowRunner* pages = nullptr;
};

std::unique_ptr<app::PageSession> MakePageSession(TrainerContext& context, app::PageWindow& window);
std::unique_ptr<app::ViewSettings> MakeViewSettings();
TeachingLink MakeTeachingLink(TrainerContext& context);

}  // namespace quibrel::gtk
