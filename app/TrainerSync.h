#pragma once
// TrainerSync: keeps the trainer's store in step with the user's other computers through the
// folder named by "Sync folder" in "Quibrel.cini". Empty (the default) leaves sync off: no
// state file, no watch, no timer, nothing changes.
//
// When it merges: a moment after the start, a moment after this program's own writes (a burst
// of edits is gathered into one merge), and when another computer's journal in the folder
// changes (the system's file notices; the folder is never polled). Answers and resets go to
// this computer's journal as they are written, so that answers given on two computers to one
// unit both count instead of the last count winning.
//
// Threads: main thread only, like every other writer of the store, so a merge never meets an
// edit or an answer half done. While a page window is open (a question or the Knowledge
// Manager) nothing from another computer is written into the store: the merge waits for the
// window to close, so the question on screen and the manager's selection stay as they are; a
// unit edited elsewhere shows its new text at its next asking.
//
// Failures: a folder that is missing, read-only or holds damaged journals, and a store that
// refuses the merge, never throw out of here. Each distinct message is logged once per run and
// kept for the Sync page; the store stays as it was.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Ports.h"
#include "store/DBTeacher.h"
#include "sync/SyncEngine.h"

namespace quibrel {
class StoreReplica;
class TeachingFlags;
}  // namespace quibrel

namespace quibrel::app {

struct SyncStatus {
  std::string folder;  // "" when sync is off
  uint64_t device = 0;
  std::u16string name;
  std::vector<SyncReport::Computer> computers;  // as the last merge found them
  std::time_t last_merge = 0;                   // 0: none yet in this run
  std::vector<std::string> problems;            // of the last merge
};

class TrainerSync : public ChangeListener {
 public:
  static constexpr char kSyncFolder[] = "Sync folder";
  // A burst of changes (an editing session, a sync program writing a journal in pieces) is
  // merged once, this long after its first change.
  static constexpr unsigned kGatherMs = 1500;
  // The first merge waits for the trainer to be up.
  static constexpr unsigned kStartMs = 2000;
  // How often a merge waiting for a page window looks whether the window has gone.
  static constexpr unsigned kWindowWaitMs = 5000;

  struct Options {
    // Holds "knowledge" and the sync state file, with a trailing "/".
    std::string data_folder;
    // The settings file the folder is read from and saved to.
    std::string settings_path;
    // This computer's name as the others show it; the host name when empty.
    std::u16string device_name;
    // True while a page window is open.
    std::function<bool()> window_open;
  };

  // Nothing is borrowed beyond the trainer's run; `database` must outlive this.
  TrainerSync(DBTeacher& database, TeachingFlags& flags, SyncWakeups& wakeups, Options options);
  ~TrainerSync() override;

  // Reads the folder from the settings and, when one is set, starts syncing.
  void Start();
  // Sets the folder ("" turns sync off) in the settings file and starts over with it. Throws
  // ErrorCode(3) after its log record when the settings file cannot be written.
  void SetFolder(const std::string& folder);
  bool enabled() const { return engine_ != nullptr; }
  // Merges now; waits for a page window as any merge does.
  void SyncNow();
  // Merges now even with a page window open: the Sync page's own button, in the manager, which
  // follows the taught tree again when it closes.
  void MergeNow();
  const SyncStatus& status() const { return status_; }

  // The settings file's folder; "" when the name is missing or empty.
  static std::string ReadFolder(const std::string& settings_path);

  // ChangeListener
  void Answered(int32_t unit_id, bool right) override;
  void UnitsReset(int32_t tree_id) override;
  void Written() override;

 private:
  void Stop();
  void Schedule(unsigned ms);
  void Due() { Merge(false); }
  void Merge(bool despite_window);
  void FolderChanged(const std::string& name);
  void Log(const std::string& message);

  DBTeacher& database_;
  TeachingFlags& flags_;
  SyncWakeups& wakeups_;
  Options options_;
  std::unique_ptr<StoreReplica> replica_;
  std::unique_ptr<SyncEngine> engine_;
  std::string own_journal_;
  bool watching_ = false;
  bool scheduled_ = false;
  bool merging_ = false;
  std::set<std::string> logged_;
  SyncStatus status_;
};

}  // namespace quibrel::app
