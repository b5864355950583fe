#pragma once
// StoreBackups: whole copies of a knowledge folder kept in "backups" beside it, taken, pruned,
// listed and put back.
//
// Layout: for the store folder <parent>/knowledge the copies are <parent>/backups/<name>, where
// <name> is "knowledge-YYYY-MM-DD-HHMMSS" (local time of the copy) for a routine copy and
// "knowledge-before-repair-YYYY-MM-DD-HHMMSS" for the copy a repair keeps. Anything else in the
// backups folder (other names, files, symbolic links) is not a backup: it is never listed,
// restored, pruned or followed.
//
// A copy is written under a hidden temporary name, every file and folder flushed to disk, and
// renamed into place, so a listed copy is always whole. Copies keep their files' modification
// times: "changed since the last copy" compares the store with the newest copy by relative path,
// size and modification time, without reading the data. The store folder's top-level lock files
// ("...lock") hold no data and are neither copied nor replaced.
//
// Every copy is checked (CheckKnowledgeFolder) when it is taken, and the verdict is kept inside
// it, in the file "verdict" at its top: one line "sound TREES UNITS" or "damaged TREES UNITS"
// (records whose chains could be read). Listing reads that line rather than checking big copies
// again; a copy without one (older programs) is checked once when listed and the line written.
// The verdict file is never copied back into a store, and "changed since" ignores it.
//
// Automatic copies are skipped while an interrupted import's intent record is still in the store
// (the copy would hold the half import; the next writer undoes it first), and when the store
// is sound but holds no record at all (a new program folder).
//
// Pruning keeps routine copies by KeptBackups below, sound and damaged copies each by the rule
// on their own, so a run of damaged copies never pushes out a sound one and the newest sound copy
// always stays. Copies made before a repair are never pruned (they may be the only copy of
// records a repair could not read).
//
// Failures: ErrorMessage after an error-log record, with the cause in the text. A failed copy
// leaves no partial copy behind and changes nothing in the store.
//
// Threads: none inside; the caller keeps writers away from the store while it is copied or
// restored (the trainer runs both on its main thread).

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "store/StoreEnv.h"

namespace quibrel {

// A civil date-time as a backup's name carries it.
struct BackupTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator<(const BackupTime& o) const;
  bool operator==(const BackupTime& o) const;
};

// What the check found in a copy when it was taken.
struct BackupVerdict {
  bool known = false;  // false: not checked (List() does not read verdicts)
  bool sound = false;
  uint64_t trees = 0;
  uint64_t units = 0;
};

struct BackupEntry {
  std::string name;
  BackupTime time;
  bool before_repair = false;
  BackupVerdict verdict;
};

// The keep rule, over routine copies only. With the copies grouped by calendar day and by week
// (Monday to Sunday):
//   - daily: the newest copy of each of the 7 most recent days that have a copy;
//   - weekly: of the copies from days before the oldest daily day, the newest of each of the 4
//     most recent weeks that have such a copy.
// Everything else goes. The rule looks at the copies only, not at the clock: after a long time
// away the latest copies stay, and a clock set back never makes every copy look expired.
// `sound` (same length as `times`) splits the copies in two; each part is kept by the rule on
// its own. Returns one flag per entry of `times` (any order), true = keep.
std::vector<bool> KeptBackups(const std::vector<BackupTime>& times, const std::vector<bool>& sound);

// "knowledge-" or "knowledge-before-repair-" + the time; false (entry untouched) for any other
// name.
bool ParseBackupName(const std::string& name, BackupEntry* entry);
std::string BackupName(const BackupTime& time, bool before_repair);
BackupTime LocalBackupTime(std::time_t when);

class StoreBackups {
 public:
  // `knowledge_folder`: the store folder ("<parent>/knowledge", trailing "/" allowed). Every
  // copy, removal and exchange goes through `env` (not owned; it outlives this object).
  explicit StoreBackups(std::string knowledge_folder, StoreEnv& env = StoreEnv::Posix());

  const std::string& knowledge_folder() const { return knowledge_; }
  const std::string& backups_folder() const { return backups_; }

  // The backups, oldest first (name order within one second); verdicts not read.
  std::vector<BackupEntry> List() const;
  // List() with each copy's verdict (checked and noted once for a copy that has none).
  std::vector<BackupEntry> ListWithVerdicts() const;
  // Names in the backups folder that are not backups (hidden temporary names left out).
  std::vector<std::string> Strangers() const;

  // True when the store differs from the newest copy, or there is none.
  bool ChangedSinceLastBackup() const;
  // Copies the store to a new routine copy named after `now` (a later second when that name is
  // taken). Returns the name.
  std::string Take(std::time_t now);
  // The automatic copy: Take when the store changed, then Prune. Returns the new copy's name, or
  // "" when no copy was taken; then `why_not` (when given) says why.
  std::string TakeIfChanged(std::time_t now, std::string* why_not = nullptr);
  // True while an interrupted import's intent record is in the store.
  bool ImportPending() const;
  // The copy a repair keeps first. Returns its name.
  std::string CopyBeforeRepair(std::time_t now);
  // Removes the routine copies KeptBackups does not keep, and temporary folders of copies that
  // were cut off at least an hour ago; returns the names of the copies removed.
  std::vector<std::string> Prune();

  // Puts backup `name` back in place of the store. `name` must be one List() returns (anything
  // else, "../x" and "/x" included, is refused). The copy is first staged beside the store and
  // checked; a damaged copy is refused with its problems and changes nothing. Then the current
  // store is copied to a new routine copy (not pruned), and staged copy and store are exchanged in
  // one rename. Returns the name of the copy of the replaced store.
  std::string Restore(const std::string& name, std::time_t now);

 private:
  // "" when `skip_empty` and the store turned out sound and empty.
  std::string CopyTo(const BackupTime& time, bool before_repair, bool skip_empty);

  StoreEnv& env_;
  std::string knowledge_;  // no trailing "/"
  std::string parent_;     // with a trailing "/"
  std::string backups_;    // no trailing "/"
};

// The file inside a copy that holds its verdict.
inline constexpr char kBackupVerdictFile[] = "verdict";

// Copies the regular files and folders under `source` into the new folder `destination` (which
// must not exist), each file flushed and given its source's modification time. Top-level files of
// `source` whose names end in "lock" are skipped when `skip_locks`, and a top-level verdict
// file always is. Symbolic links and special
// files are not copied. Every write goes through `env`; the copy is durable (files, folders and
// its name) when this returns. Throws ErrorMessage (logged) and removes `destination` on failure.
void CopyStoreFolder(const std::string& source, const std::string& destination, bool skip_locks,
                     StoreEnv& env = StoreEnv::Posix());

}  // namespace quibrel
