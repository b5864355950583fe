#pragma once
// The knowledge database at start-up, and the store's automatic copies while the trainer runs.
//
// Start-up: the store is checked whole before it is opened (check's rules, see
// store/StoreCheck.h), since a store can mount and still be damaged; a store whose files are as
// the last sound check or write stamped them (store/StoreLock.h) is not read again. For any damage the user is
// asked, in the trainer's language, to repair it (a copy of the whole store is kept first, see
// store/StoreRepair.h) or else to put the newest backup that passes its check back (see
// StoreBackups::Restore); the outcome is shown before the trainer goes on, counted in a few
// lines. The check's and the repair's lines, technical and partly Russian, go to the error log.
//
// Automatic copies: one at start-up and then one a day while the trainer runs, each only when the
// store changed since the newest copy (see store/StoreBackups.h for names and the keep rule).
//
// Main thread only. Texts: the keys "repair_store_caption", "repair_store_message",
// "repair_done_message", "repair_failed_message", "restore_newest_message",
// "restore_backup_done", "restore_backup_failed" and "store_not_opened_message", and the
// findings' and summaries' keys of app/StoreMessages.h; an empty text (texts not loaded) falls
// back to English, since a damaged store may be met before the language could be read.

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

// Makes the database of `program_folder` (trailing "/") over `flags`. A damaged store is offered
// a repair, then (declined) a restore of the newest sound backup. Declined both: a store that
// still mounts opens and refuses writes until it is repaired; one that does not raises an
// ErrorMessage saying what to do (the mount's own error is in the log). A store that cannot be
// opened for another cause than damage (another program holds it, the disk or the permissions
// refuse its files) is no repair's business: the user is told why and what to do, and the
// result is null, ending the start.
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
