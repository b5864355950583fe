#pragma once
// SyncPage: the Knowledge Manager's page for syncing through a shared folder: the folder (a form
// field sent as "folder" to "set_sync_folder", with links to choose one, turn sync off and merge
// now), this computer's name and id, the computers seen and their events, the last merge and
// what stopped it. It is a page of the "treemanager" folder and its window size.
//
// Templates: sync.htm (tags in this order: "SyncState", "SyncFolder", "DeviceName", "DeviceId",
// "LastMerge", rows "CycleStart".."CycleEnd" with "ComputerName", "ComputerId",
// "ComputerEvents", then "SyncProblems") and runsync.htm (the window shell whose page frame shows
// sync.htm), written to temp/; source.htm (the title bar) is copied.
// Every text arrives as it is to be shown and is escaped here. Stateless; engine and file
// failures pass through.

#include <string>
#include <vector>

#include "html/PageFiles.h"

namespace quibrel::html {

class HtmlParserW;

struct SyncPageData {
  std::u16string state;  // "On", "Off"
  std::u16string folder;
  std::u16string device_name;
  std::u16string device_id;
  std::u16string last_merge;
  struct Computer {
    std::u16string name;
    std::u16string id;
    std::u16string events;
  };
  std::vector<Computer> computers;
  std::vector<std::u16string> problems;
};

class SyncPage {
 public:
  static constexpr char kShell[] = "runsync.htm";
  static void Build(HtmlParserW& engine, const PageFiles& files, const SyncPageData& data);
};

}  // namespace quibrel::html
