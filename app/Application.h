#pragma once
// The trainer's life from start-up to the end: the settings, the knowledge database, the skin
// copy into "html", a fresh error log, the texts, then the main window until Exit, and the
// clean-up that leaves "temp" without files and "html" empty.
//
// Runs on the main thread. The single-instance check and the program folder come before it
// (they decide whether and where it runs); the top-level handler wraps it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
  // Reads "Quibrel.cini" in the program folder. A missing file raises the settings error.
  static StartSettings ReadSettings(const std::string& program_folder);
  // Deletes "errorlog.txt", so the log holds this run's errors only.
  static void ResetErrorLog(const std::string& program_folder);
  // Every file under "temp" deleted (folders stay); "html" removed and made again, empty.
  static void CleanUp(const std::string& program_folder);
};

}  // namespace quibrel::app
