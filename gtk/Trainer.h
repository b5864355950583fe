#pragma once
// The trainer on the desktop: a tray icon and the GTK main loop, with no window of its own until
// a page, box or question needs one. It makes the real ports (tray icon and menu, browser window,
// boxes, dialogs, launcher), the knowledge database with its teaching worker, and the commands;
// binds Halmond.so; runs until Exit; and cleans up.
//
// Errors escaping any of it are raised from Run() once the main loop has ended; the caller's
// top-level handler takes them.

namespace quibrel::app {
class AppRoot;
}

namespace quibrel::gtk {

class Trainer {
 public:
  // Runs the whole life of the trainer over `root`: shipped data from its program folder, the
  // user's store, settings, pages and log from the other folders (made ready before). The store
  // and the quiet times it opens into the root are closed again before Run returns or throws;
  // the flags and locks stay for the top-level handler to retire. Returns the exit code of a
  // normal end (0).
  static int Run(app::AppRoot& root);
};

}  // namespace quibrel::gtk
