// The Knowledge Manager's backups: the list of the store's copies and the restore of one.
//
// A restore replaces the store's folder under the open database, which holds the store's lock
// through it and opens the restored files after; it is refused while a tree is taught, since
// the worker reads the teaching lists of the store being replaced.

#include <cstdio>
#include <ctime>

#include "app/PageActions.h"
#include "app/StoreMessages.h"
#include "app/Texts.h"
#include "base/Errors.h"
#include "base/TextConversion.h"
#include "base/TextMatching.h"
#include "html/BackupsPage.h"
#include "store/DBTeacher.h"
#include "store/StoreBackups.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::app {

namespace {

constexpr char kCaption[] = "restore_backup_caption";

// The folder that holds "trees" and "units", as the database mounted them.
std::string KnowledgeFolder(DBTeacher& database) {
  std::string trees = database.trees().path();
  while (trees.size() > 1 && trees.back() == '/') trees.pop_back();
  return trees.substr(0, trees.find_last_of('/'));
}

std::u16string ShownTime(const BackupTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return ToWide(text);
}

}  // namespace

void PageActions::ShowBackups() {
  Lock lock(services_.menu_lock);
  std::vector<BackupEntry> list = StoreBackups(KnowledgeFolder(services_.database)).ListWithVerdicts();
  std::vector<html::BackupRow> rows;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    std::string counts = ToNarrow(services_.texts.Wide(it->verdict.sound ? "BackupSound" : "BackupDamaged"));
    counts = ReplaceAll(counts, "%TREES%", std::to_string(it->verdict.trees));
    counts = ReplaceAll(counts, "%UNITS%", std::to_string(it->verdict.units));
    std::u16string kind = ToWide(counts);
    if (it->before_repair) kind = services_.texts.Wide("BackupBeforeRepair") + u" · " + kind;
    rows.push_back({it->name, ShownTime(it->time), kind});
  }
  html::PageFiles files = Files();
  html::BackupsPage::Build(host_->engine(), files, rows);
  // The shell loads the title bar again, as a full build's does.
  state_.sources.Clear();
  if (window_) window_->Navigate(files.Output(html::BackupsPage::kShell));
}

void PageActions::RestoreBackup() {
  Lock lock(services_.menu_lock);
  DBTeacher& database = services_.database;
  const std::string name = host_ ? host_->GetField("backup") : std::string();
  if (name.empty()) {
    Inform(kCaption, "no_backup_selected");
    return;
  }
  if (services_.flags.education_running() || database.worker_running()) {
    Inform(kCaption, "restore_while_teaching");
    return;
  }
  BackupEntry entry;
  const std::string shown = ParseBackupName(name, &entry) ? ToNarrow(ShownTime(entry.time)) : name;
  if (Ask(kCaption, services_.texts.Narrow("restore_backup_message") + "\n\n" + shown) != BoxAnswer::Yes) return;

  std::string saved, failure;
  try {
    // No other program may read or write while the store is exchanged under it; the database
    // opens the restored files afterwards.
    database.ReplaceStore([&] { saved = StoreBackups(KnowledgeFolder(database)).Restore(name, std::time(nullptr)); });
  } catch (const std::exception& e) {
    if (!IsStoreRefusal(e) && !dynamic_cast<const ErrorMessage*>(&e)) throw;
    failure = RefusalText(e, services_.texts);
  }
  database.unit_list().Clear();
  if (!failure.empty()) {
    services_.boxes.Show(services_.texts.Narrow(kCaption), services_.texts.Narrow("restore_backup_failed") + "\n\n" + failure,
                         BoxButtons::Ok, BoxIcon::Error);
    ShowBackups();
    return;
  }
  services_.boxes.Show(services_.texts.Narrow(kCaption),
                       services_.texts.Narrow("restore_backup_done") + "\n" + saved + "\n\n" +
                           RestoreSummaryText(database, services_.texts),
                       BoxButtons::Ok, BoxIcon::Information);
  BuildTreeManager();
}

}  // namespace quibrel::app
