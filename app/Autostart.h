#pragma once
// Start at login: the desktop's autostart entry for the trainer,
// "$XDG_CONFIG_HOME/autostart/quibrel.desktop" (or "~/.config/autostart/..." when the variable is
// unset or not absolute, as the base directory rules say).
//
// Failures never end the program: they are written to the error log and the entry is left as it
// was.
//
// The entry names the program twice: Exec starts it and TryExec makes the session skip the entry
// once that file is gone, so a removed installation is not started at every login.

#include <string>

namespace quibrel::app {

class Autostart {
 public:
  // The entry's path for this environment.
  static std::string EntryPath();
  // Whether the entry exists.
  static bool Enabled();
  // Writes the entry, starting `executable`, making missing folders; or removes it. Returns
  // whether the entry is now as asked.
  static bool Set(bool enabled, const std::string& executable);

  // What the entry should start for the trainer running as `running` from `program_folder` (with
  // its trailing "/"): the launcher <prefix>/bin/Quibrel of an installation (a program folder
  // <prefix>/lib/quibrel carrying the per-user mark, whose launcher leads to `running`), which
  // outlives the program folder's layout; otherwise `running` itself, as a built folder has no
  // launcher.
  static std::string Launcher(const std::string& program_folder, const std::string& running);

  // The entry's text for `executable`, an absolute path.
  static std::string EntryText(const std::string& executable);
  // One argument as the Exec key holds it: quoted when it has a reserved character, then escaped
  // as a string value.
  static std::string ExecArgument(const std::string& argument);
};

}  // namespace quibrel::app
