// The Knowledge Manager's sync page: the shared folder, this computer, the computers seen, the
// last merge and what stopped it.

#include <cstdio>
#include <ctime>

#include "app/PageActions.h"
#include "app/Texts.h"
#include "app/TrainerSync.h"
#include "base/TextConversion.h"
#include "html/SyncPage.h"
#include "sync/Journal.h"

namespace quibrel::app {

namespace {

constexpr char kCaption[] = "sync_caption";

std::u16string LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return ToWide(text);
}

}  // namespace

void PageActions::ShowSync() {
  Lock lock(services_.menu_lock);
  const Texts& texts = services_.texts;
  html::SyncPageData data;
  const TrainerSync* sync = services_.sync;
  const bool on = sync && !sync->status().folder.empty();
  data.state = texts.Wide(on ? "SyncOn" : "SyncOff");
  if (sync) {
    const SyncStatus& status = sync->status();
    data.folder = ToWide(status.folder);
    if (status.device != 0) {
      data.device_name = status.name;
      data.device_id = ToWide(DeviceHex(status.device));
    }
    data.last_merge = status.last_merge ? LocalTime(status.last_merge) : texts.Wide("SyncNever");
    for (const SyncReport::Computer& c : status.computers)
      data.computers.push_back({c.self ? c.name + u" " + texts.Wide("SyncThisComputer") : c.name,
                                ToWide(DeviceHex(c.device)), ToWide(std::to_string(c.events))});
    for (const std::string& p : status.problems) data.problems.push_back(ToWide(p));
  }
  html::PageFiles files = Files();
  html::SyncPage::Build(host_->engine(), files, data);
  // The shell loads the title bar again, as a full build's does.
  state_.sources.Clear();
  if (window_) window_->Navigate(files.Output(html::SyncPage::kShell));
}

void PageActions::UseSyncFolder(const std::string& folder) {
  if (services_.sync) {
    try {
      services_.sync->SetFolder(folder);
      // Merging waits for the window; what the folder holds shows once the manager closes, or
      // at once with "Sync now".
    } catch (const std::exception& e) {
      services_.boxes.Show(services_.texts.Narrow(kCaption),
                           services_.texts.Narrow("sync_folder_refused") + "\n\n" + folder + "\n" + e.what(),
                           BoxButtons::Ok, BoxIcon::Error);
    }
  }
  ShowSync();
}

void PageActions::SetSyncFolder() {
  Lock lock(services_.menu_lock);
  std::string folder = host_ ? host_->GetField("folder") : std::string();
  // A pasted path keeps no blanks at its ends, and "/a/b/" names the same folder as "/a/b".
  while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t')) folder.pop_back();
  while (!folder.empty() && (folder.front() == ' ' || folder.front() == '\t')) folder.erase(0, 1);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  UseSyncFolder(folder);
}

void PageActions::ChooseSyncFolder() {
  Lock lock(services_.menu_lock);
  const std::string start = services_.sync ? services_.sync->status().folder : std::string();
  if (std::optional<std::string> chosen = services_.dialogs.ChooseFolder(start)) UseSyncFolder(*chosen);
}

void PageActions::SyncOff() {
  Lock lock(services_.menu_lock);
  UseSyncFolder("");
}

void PageActions::SyncNow() {
  Lock lock(services_.menu_lock);
  // Asked for on this page, so the window that holds merges back is the user's own: the
  // manager shows the merged trees when the user goes back to them.
  if (services_.sync) services_.sync->MergeNow();
  ShowSync();
}

}  // namespace quibrel::app
