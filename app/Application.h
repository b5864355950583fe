#pragma once
// The trainer's life from start-up to the end: the settings, the knowledge database, the skin
// copy into "html", a fresh error log, the texts, then the main loop until Exit, and the
// clean-up that leaves "temp" without files and "html" empty.
//
// Runs on the main thread. The single-instance check and the folders (DataFolders) come before it
// (they decide whether and where it runs); the top-level handler wraps it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Ports.h"
#include "base/DataFolders.h"

namespace quibrel {
class DBTeacher;
}

namespace quibrel::app {

// What "Quibrel.cini" says at start-up.
struct StartSettings {
  std::string language;
  std::string skin;
  int32_t period = 0;
};

class Application {
 public:
  // The folders of the trainer in `program_folder`, made ready (see DataFolders). When one cannot
  // be used, every problem gets a log record (stderr when the log itself is what failed) and the
  // user one error box naming the folders; nullopt then, and the trainer must not start: nothing
  // is written anywhere else instead, so no store or settings are split or lost.
  static std::optional<DataFolders> PrepareFolders(
      const std::string& program_folder, MessageBoxes& boxes,
      const FolderEnvironment& env = FolderEnvironment::Process());
  // Reads "Quibrel.cini" in the config folder. A missing file raises the settings error.
  static StartSettings ReadSettings(const std::string& config_folder);
  // Deletes "errorlog.txt" in the log folder, so the log holds this run's errors only. Nothing
  // when there is no log folder (empty).
  static void ResetErrorLog(const std::string& log_folder);
  // In the pages folder: every file under "temp" deleted (folders stay); "html" removed and
  // made again, empty.
  static void CleanUp(const std::string& pages_folder);
};

}  // namespace quibrel::app
