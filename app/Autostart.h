#pragma once
// Start at login: the desktop's autostart entry for the trainer,
// "$XDG_CONFIG_HOME/autostart/quibrel.desktop" (or "~/.config/autostart/..." when the variable is
// unset or not absolute, as the base directory rules say).
//
// Failures never end the program: they are written to the error log and the entry is left as it
// was.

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

  // The entry's text for `executable`.
  static std::string EntryText(const std::string& executable);
  // One argument as the Exec key holds it: quoted when it has a reserved character, then escaped
  // as a string value.
  static std::string ExecArgument(const std::string& argument);
};

}  // namespace quibrel::app
