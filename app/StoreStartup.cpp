#include "app/StoreStartup.h"

#include <exception>

#include "app/Texts.h"
#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/SourceIds.h"
#include "store/DBTeacher.h"
#include "store/StoreLock.h"
#include "store/StoreRepair.h"

namespace quibrel::app {

namespace {

constexpr uint32_t kLineBackupFailed = 610;

std::string Text(const Texts& texts, const char* key, const char* english) {
  const std::string& text = texts.Narrow(key);
  return text.empty() ? english : text;
}

}  // namespace

std::unique_ptr<DBTeacher> OpenKnowledgeDatabase(const std::string& program_folder, int32_t period,
                                                 const std::shared_ptr<TeachingFlags>& flags,
                                                 MessageBoxes& boxes, const Texts& texts, std::time_t now) {
  std::exception_ptr failure;
  std::string reason;
  try {
    return std::make_unique<DBTeacher>(period, program_folder, flags);
  } catch (const std::exception& e) {
    failure = std::current_exception();
    reason = e.what();
  }
  const std::string caption = Text(texts, "repair_store_caption", "Quibrel: knowledge store damaged");
  const BoxAnswer answer = boxes.Show(
      caption,
      Text(texts, "repair_store_message",
           "The knowledge store cannot be opened. Repair it now? A copy of the store as it is now is kept "
           "first, and every record that can still be read is kept.") +
          "\n\n" + reason,
      BoxButtons::YesNo, BoxIcon::Error);
  if (answer != BoxAnswer::Yes) std::rethrow_exception(failure);
  RepairReport report;
  try {
    // No other program may write while the store is rebuilt under it.
    StoreLock lock(program_folder + "knowledge");
    if (!lock.Acquire(StoreLock::Kind::kExclusive, -1)) throw ErrorMessage("The knowledge store is in use");
    lock.Bump();
    report = RepairKnowledge(program_folder, now);
  } catch (const std::exception& e) {
    boxes.Show(caption,
               Text(texts, "repair_failed_message", "The repair failed; the store was not changed.") + "\n\n" + e.what(),
               BoxButtons::Ok, BoxIcon::Error);
    std::rethrow_exception(failure);
  }
  auto database = std::make_unique<DBTeacher>(period, program_folder, flags);
  // The whole report is in the tool's output; the box keeps to what a user acts on.
  std::string summary;
  for (const std::string& line : report.actions)
    if (line.rfind("links: ", 0) == 0 || line.find("cannot be read") != std::string::npos) summary += "\n" + line;
  if (summary.size() > 2000) summary = summary.substr(0, 2000) + "\n...";
  boxes.Show(caption,
             Text(texts, "repair_done_message", "The knowledge store was repaired. The copy made before the repair is:") +
                 "\n" + program_folder + "backups/" + report.saved_copy + "\n" + summary,
             BoxButtons::Ok, BoxIcon::Information);
  return database;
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
