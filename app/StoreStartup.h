#pragma once
// The knowledge database at start-up, and the store's automatic copies while the trainer runs.
//
// Start-up: a store that cannot be mounted no longer only ends the program. The user is asked
// whether to repair it; the repair keeps a copy of the whole store first (see store/StoreRepair.h)
// and its outcome is shown before the trainer goes on.
//
// Automatic copies: one at start-up and then one a day while the trainer runs, each only when the
// store changed since the newest copy (see store/StoreBackups.h for names and the keep rule).
//
// Main thread only. Texts: the keys "repair_store_caption", "repair_store_message",
// "repair_done_message" and "repair_failed_message"; an empty text (texts not loaded) falls back
// to English, since a damaged store may be met before the language could be read.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "app/Ports.h"
#include "store/StoreBackups.h"

namespace quibrel {
class DBTeacher;
class TeachingFlags;
}

namespace quibrel::app {

class Texts;

// Makes the database of `program_folder` (trailing "/") over `flags`. When a store cannot be mounted, asks
// whether to repair it. Yes: repairs, shows what was done (or why the repair failed) and mounts
// again. No, a failed repair or a second failed mount: the mount's failure passes on unchanged,
// to the top-level handler as before.
std::unique_ptr<DBTeacher> OpenKnowledgeDatabase(const std::string& program_folder, int32_t period,
                                                 const std::shared_ptr<TeachingFlags>& flags,
                                                 MessageBoxes& boxes, const Texts& texts, std::time_t now);

class AutomaticBackups {
 public:
  // The trainer's one timer asks this often. A copy is due at most once a day by the wall clock:
  // the timer's clock stops while the machine sleeps, so a plain one-day timer could wait for
  // days on a laptop that is suspended every night.
  static constexpr unsigned kCheckSeconds = 3600;
  static constexpr std::time_t kDay = 24 * 60 * 60;

  // `knowledge_folder`: the store folder the database uses ("<folder>knowledge").
  explicit AutomaticBackups(std::string knowledge_folder)
      : knowledge_folder_(knowledge_folder), backups_(std::move(knowledge_folder)) {}

  // When due (the first call, or a day after the last attempt): a copy if the store changed,
  // then the old copies pruned. Returns the new copy's name, "" when none was taken. Never
  // throws: a failure is in the error log and the next attempt is a day later. While another
  // program writes the store, the copy waits for the next tick.
  std::string Tick(std::time_t now);

 private:
  std::string knowledge_folder_;
  StoreBackups backups_;
  bool attempted_ = false;
  std::time_t last_attempt_ = 0;
};

}  // namespace quibrel::app
