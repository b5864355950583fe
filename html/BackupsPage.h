#pragma once
// BackupsPage: the Knowledge Manager's list of the store's backups, newest first, with the form
// that restores the chosen one. It is a page of the "treemanager" folder and its window size.
//
// Templates: backups.htm (rows "CycleStart".."CycleEnd" with "BackupName" (the form value),
// "Checked", "BackupTime", "BackupKind"; the form sends "backup" to "restore_backup") and
// runbackups.htm (the window shell whose page frame shows backups.htm), written to temp/;
// source.htm (the title bar) is copied.
// Every fill replaces its tag. Stateless; engine and file failures pass through.

#include <string>
#include <vector>

#include "html/PageFiles.h"

namespace quibrel::html {

class HtmlParserW;

struct BackupRow {
  // The backup's folder name: a plain name of letters, digits and "-".
  std::string name;
  // Its time as shown ("2026-12-15 11:22:33").
  std::u16string time;
  // Empty for a routine copy, otherwise what makes it special ("before a repair").
  std::u16string kind;
};

class BackupsPage {
 public:
  // The shell the window goes to; it loads source.htm and backups.htm.
  static constexpr char kShell[] = "runbackups.htm";

  // Builds the page for `rows` in the given order; the first row is the one checked.
  static void Build(HtmlParserW& engine, const PageFiles& files, const std::vector<BackupRow>& rows);
};

}  // namespace quibrel::html
