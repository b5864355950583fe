#pragma once
// The trainer on the desktop: a tray icon and the GTK main loop, with no window of its own until
// a page, box or question needs one. It makes the real ports (tray icon and menu, browser window,
// boxes, dialogs, launcher), the knowledge database with its teaching worker, and the commands;
// binds Halmond.so; runs until Exit; and cleans up.
//
// Errors escaping any of it are raised from Run() once the main loop has ended; the caller's
// top-level handler takes them.

#include <memory>

#include "app/TeachingLocks.h"
#include "base/DataFolders.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::gtk {

class Trainer {
 public:
  // Runs the whole life of the trainer: shipped data from `folders.program`, the user's store,
  // settings, pages and log from the other folders (made ready before). `flags` and `locks` are
  // the ones the top-level handler retires. Returns the exit code of a normal end (0).
  static int Run(const DataFolders& folders, const std::shared_ptr<TeachingFlags>& flags,
                 app::TeachingLocks& locks);
};

}  // namespace quibrel::gtk
