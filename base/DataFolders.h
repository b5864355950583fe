#pragma once
// DataFolders: where the programs read their shipped data and where a user's own files live.
//
// The program folder (the executables' folder) always holds what ships with the program:
// Halmond.so, skins, localization, help, icons, samples. What a user writes goes to one of five
// folders, each given with a trailing "/":
//
//   data     knowledge/trees, knowledge/units       (the knowledge store)
//   config   Quibrel.cini
//   pages    html/ (the active skin's copy), temp/ (the generated pages)
//   log      errorlog.txt; empty when no folder for it can be written: records then go to stderr
//
// A program folder this user may write (a built build/dist, a copy of it) keeps all of them
// inside, as a self-contained folder. An installed one (not writable, or marked by the file
// kPerUserMarker that the installation puts there) keeps them per user under the XDG base
// directories, each in a "quibrel" folder:
//
//   data   $XDG_DATA_HOME    (default ~/.local/share)
//   config $XDG_CONFIG_HOME  (default ~/.config)       beside the key store, which is always there
//   pages  $XDG_RUNTIME_DIR  (no default; else the cache folder, $XDG_CACHE_HOME or ~/.cache)
//   log    $XDG_STATE_HOME   (default ~/.local/state)
//
// An XDG variable that is unset, empty or not an absolute path is ignored, as the XDG base
// directory rules ask. Resolution only computes paths; Prepare creates them.

#include <functional>
#include <string>
#include <vector>

namespace quibrel {

struct DataFolders {
  std::string program;
  std::string data;
  std::string config;
  std::string pages;
  std::string log;
  // True when the user folders are the XDG ones rather than the program folder.
  bool per_user = false;

  // Everything inside `program_folder` (a trailing "/" is added when missing).
  static DataFolders InProgramFolder(std::string program_folder);
};

// A file of this name in the program folder asks for per-user folders even when the folder
// could be written (an installation run by root, or installed into a user's own prefix).
inline constexpr char kPerUserMarker[] = "per-user-data";

// The environment the resolution reads; tests pass their own.
struct FolderEnvironment {
  // Value of an environment variable, or nullptr when unset.
  std::function<const char*(const char*)> variable;
  // The user's home folder when HOME is unusable (from the password database).
  std::function<std::string()> home;

  static FolderEnvironment Process();
};

// True when this process may create files in `folder` by its permission bits, not only by
// access(): root passes access() everywhere, yet a folder without write bits is not meant to be
// written.
bool FolderIsWritable(const std::string& folder);

// The folders for `program_folder` under `env`.
DataFolders ResolveDataFolders(const std::string& program_folder,
                               const FolderEnvironment& env = FolderEnvironment::Process());

// Makes the per-user folders ready: creates the missing ones (mode 0700, parents included), the
// empty knowledge store folders, html/ and temp/, and copies the program folder's default
// "Quibrel.cini" into the config folder when none is there; never writes the program folder. A
// pages folder that cannot be made falls back to the cache folder; a log folder that cannot be
// written leaves `log` empty (records go to stderr). Returns one message per folder that still
// cannot be used (naming the folder and the reason); empty when all is well. Existing files are
// never replaced. Does nothing for a self-contained program folder.
std::vector<std::string> PrepareDataFolders(DataFolders& folders,
                                            const FolderEnvironment& env = FolderEnvironment::Process());

// The log folder's part of PrepareDataFolders alone, for the programs that write nothing else.
void PrepareLogFolder(DataFolders& folders);

}  // namespace quibrel
