#include "app/StoreStartup.h"

#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/StoreMessages.h"
#include "app/Texts.h"
#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/Refusal.h"
#include "base/SourceIds.h"
#include "store/DBTeacher.h"
#include "store/StoreCheck.h"
#include "store/StoreLock.h"
#include "store/StoreRepair.h"

namespace quibrel::app {

namespace {

constexpr uint32_t kLineBackupFailed = 610;
constexpr uint32_t kLineDamage = 611;

std::string Text(const Texts& texts, const char* key, const char* english) {
  const std::string& text = texts.Narrow(key);
  return text.empty() ? english : text;
}

}  // namespace

namespace {

// The check's lines are technical (and a store code's text is Russian): the error log keeps
// them, the box says in the user's language how many there are of each kind.
void LogProblems(const std::vector<std::string>& problems) {
  std::string all = "The knowledge store is damaged:";
  for (const std::string& p : problems) all += "\n" + p;
  LogErrorNoThrow(source::kApplicationMain, ErrorLogPath(), kLineDamage, all);
}

// Puts back the newest routine copy that restores, newest first: a copy that fails its check
// is refused by the restore, and the next older one is tried. Returns the copy restored and
// the name the replaced store was kept under; empty when none could be.
std::pair<std::string, std::string> RestoreNewestGood(const std::string& knowledge, std::time_t now,
                                                      const Texts& texts, std::string* why) {
  StoreBackups backups(knowledge);
  const std::vector<BackupEntry> entries = backups.List();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->before_repair) continue;
    try {
      return {it->name, backups.Restore(it->name, now)};
    } catch (const std::exception& e) {
      *why = RefusalText(e, texts);
    }
  }
  return {};
}

// A store never used yet: its folders hold no file with anything in it (a new program folder
// ships them empty). The first mount makes its files; that is no damage to offer a repair for.
bool NeverUsed(const std::string& knowledge) {
  std::error_code error;
  for (const char* part : {"/trees", "/units"}) {
    std::filesystem::directory_iterator it(knowledge + part, error), end;
    if (error) return false;
    for (; it != end; it.increment(error)) {
      if (error) return false;
      if (!it->is_regular_file(error) || it->file_size(error) != 0 || error) return false;
    }
  }
  return true;
}

// The whole check, unless the store is as the last program that found it sound left it: a
// big store then starts without being read whole, while any later change (a cut file, a byte
// changed by hand, a copy put back) is read again. A sound result is stamped for the next start
// and the next writer.
std::vector<std::string> CheckUnlessStamped(const std::string& program_folder) {
  StoreLock lock(program_folder + "knowledge");
  // Shared, so no writer changes the files between the check and its stamp; a writer that
  // keeps the store a long while only delays the start.
  const bool locked = lock.Acquire(StoreLock::Kind::kShared, -1);
  const std::string now = lock.FilesStamp();
  if (locked && !lock.Stamp().empty() && lock.Stamp() == now) return {};
  std::vector<std::string> problems = CheckKnowledge(program_folder);
  if (locked && problems.empty() && !ImportPending(program_folder)) lock.SetStamp(now);
  return problems;
}

// Damage a repair or a restore can mend, as against a refusal of another cause.
bool IsDamage(const std::exception& e) {
  if (const auto* refusal = dynamic_cast<const Refusal*>(&e))
    return refusal->kind() == Refusal::Kind::kDamaged || refusal->kind() == Refusal::Kind::kLockIsLink;
  if (const auto* code = dynamic_cast<const SystemCode*>(&e)) return !DiskRefusedWrite(code->system_error());
  return true;
}

bool AnyRoutineBackup(const std::string& knowledge) {
  for (const BackupEntry& e : StoreBackups(knowledge).List())
    if (!e.before_repair) return true;
  return false;
}

}  // namespace

std::unique_ptr<DBTeacher> OpenKnowledgeDatabase(const std::string& program_folder, int32_t period,
                                                 const std::shared_ptr<TeachingFlags>& flags,
                                                 MessageBoxes& boxes, const Texts& texts, std::time_t now) {
  const std::string knowledge = program_folder + "knowledge";
  // The whole check first: a store can mount and still be damaged (a wrong geometry, a cut
  // cluster file), and a damaged store met only at the first write costs the user that write.
  std::vector<std::string> problems;
  std::string reason;
  try {
    if (!NeverUsed(knowledge)) problems = CheckUnlessStamped(program_folder);
  } catch (const std::exception& e) {
    problems.push_back(e.what());
  }
  const std::string caption = Text(texts, "repair_store_caption", "Quibrel: knowledge store damaged");
  if (problems.empty()) {
    try {
      return std::make_unique<DBTeacher>(period, program_folder, flags);
    } catch (const std::exception& e) {
      // Not damage (another program holds the store, the disk or the permissions refuse its
      // files): a repair would not help. Said as it is, and the start ends.
      if (!IsDamage(e)) {
        boxes.Show("Quibrel", RefusalText(e, texts), BoxButtons::Ok, BoxIcon::Error);
        return nullptr;
      }
      // A refusal of the store's own names its finding; its codes are only in the log.
      if (dynamic_cast<const Refusal*>(&e)) reason = e.what();
    }
  }
  // The store's own texts (Russian, technical) stay in the error log; the user reads what is
  // wrong and what to do in the trainer's language.
  if (problems.empty() && !reason.empty()) problems.push_back(reason);
  // A store code the load raised is in the log already, with nothing to add under a heading.
  if (!problems.empty()) LogProblems(problems);
  const std::string details = problems.empty() ? std::string() : "\n" + FindingsText(problems, texts);
  const BoxAnswer answer = boxes.Show(
      caption,
      Text(texts, "repair_store_message",
           "The knowledge store is damaged. Repair it now? A copy of the store as it is now is kept "
           "first, and every record that can still be read is kept.") +
          "\n" + details,
      BoxButtons::YesNo, BoxIcon::Error);
  if (answer == BoxAnswer::Yes) {
    RepairReport report;
    bool repaired = false;
    try {
      // No other program may write while the store is rebuilt under it.
      StoreLock lock(knowledge);
      if (!lock.Acquire(StoreLock::Kind::kExclusive, -1))
        throw Refusal(Refusal::Kind::kBusy, "The knowledge store is in use");
      lock.Bump();
      report = RepairKnowledge(program_folder, now);
      repaired = true;
    } catch (const std::exception& e) {
      boxes.Show(caption,
                 Text(texts, "repair_failed_message", "The repair failed; the store was not changed.") + "\n\n" +
                     RefusalText(e, texts),
                 BoxButtons::Ok, BoxIcon::Error);
    }
    if (repaired) {
      auto database = std::make_unique<DBTeacher>(period, program_folder, flags);
      boxes.Show(caption,
                 Text(texts, "repair_done_message",
                      "The knowledge store was repaired. If something is missing, the Backups page of the "
                      "Knowledge Manager puts an earlier copy back. The copy made before the repair is:") +
                     "\n" + program_folder + "backups/" + report.saved_copy + "\n\n" + RepairSummaryText(report, texts),
                 BoxButtons::Ok, BoxIcon::Information);
      return database;
    }
  } else if (AnyRoutineBackup(knowledge) &&
             boxes.Show(caption,
                        Text(texts, "restore_newest_message",
                             "Put the newest sound backup back instead? The store as it is now is backed up first."),
                        BoxButtons::YesNo, BoxIcon::Question) == BoxAnswer::Yes) {
    std::string why;
    std::pair<std::string, std::string> restored;
    {
      StoreLock lock(knowledge);
      if (lock.Acquire(StoreLock::Kind::kExclusive, -1)) {
        lock.Bump();
        restored = RestoreNewestGood(knowledge, now, texts, &why);
      }
    }
    if (!restored.first.empty()) {
      auto database = std::make_unique<DBTeacher>(period, program_folder, flags);
      boxes.Show(caption,
                 Text(texts, "restore_backup_done", "The backup was restored. The knowledge it replaced was backed up as:") +
                     "\n" + restored.second + "\n\n" + RestoreSummaryText(*database, texts),
                 BoxButtons::Ok, BoxIcon::Information);
      return database;
    }
    boxes.Show(caption,
               Text(texts, "restore_backup_failed", "The backup was not restored; your knowledge is unchanged.") +
                   (why.empty() ? std::string() : "\n\n" + why),
               BoxButtons::Ok, BoxIcon::Error);
  }
  // Left as it is: a store that still mounts is read and studied, and its writes are refused
  // until it is repaired; one that does not mount ends the start with what to do.
  if (!problems.empty()) {
    try {
      return std::make_unique<DBTeacher>(period, program_folder, flags);
    } catch (const std::exception&) {
    }
  }
  throw ErrorMessage(Text(texts, "store_not_opened_message",
                          "The knowledge store is damaged and was not opened. Start the trainer again to repair it "
                          "or to put a backup back; the details are in the error log."));
}

std::string AutomaticBackups::Tick(std::time_t now) {
  if (attempted_ && now >= last_attempt_ && now - last_attempt_ < kDay) return {};
  try {
    // A copy taken while another program writes could hold half of its change.
    StoreLock lock(knowledge_folder_);
    if (!lock.Acquire(StoreLock::Kind::kShared, 0)) return {};
    attempted_ = true;
    last_attempt_ = now;
    return backups_.TakeIfChanged(now);
  } catch (const std::exception& e) {
    LogErrorNoThrow(source::kApplicationMain, ErrorLogPath(), kLineBackupFailed,
                    std::string("Automatic backup failed: ") + e.what());
  }
  return {};
}

}  // namespace quibrel::app
