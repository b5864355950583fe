/*
 * Provides the process-wide locks as one function-local static made on the first call, factories
 * that return no page session and no view settings, and a teaching link that uses the process's
 * flags, the context's main thread, and an ask that always agrees.
 */
#include "gtk/TrainerParts.h"

#include "gtk/GtkMainThread.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::gtk {

TrainerLocks& ProcessLocks() {
  static TrainerLocks locks;
  return locks;
}

std::unique_ptr<app::PageSession> MakePageSession(TrainerContext&, app::PageWindow&) { return nullptr; }

std::unique_ptr<app::ViewSettings> MakeViewSettings() { return nullptr; }

TeachingLink MakeTeachingLink(TrainerContext& context) {
  TeachingLink link;
  link.flags = TeachingFlags::Process();
  link.main_thread = context.main_thread;
  link.ask = [] { return true; };
  return link;
}

}  // namespace quibrel::gtk
