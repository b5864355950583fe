/*
 * Builds the backups page: each BackupRow fills one row of backups.htm in the given order. Then
 * the shell page is filled without a callback and the title bar is copied.
 */
#include "html/BackupsPage.h"

#include "base/TextConversion.h"
#include "html/HtmlParserW.h"
#include "html/RowList.h"

namespace quibrel::html {

void BackupsPage::Build(HtmlParserW& engine, const PageFiles& files, const std::vector<BackupRow>& rows) {
  files.Fill(engine, PageFiles::kTreeManager, "backups.htm", [&](HtmlParserW& e) {
    // Only row 0 gets "checked", so the restore form starts with the first backup chosen.
    FillRows(e, rows.size(),
             {{u"BackupName", [&](size_t i) { return ToWide(rows[i].name); }},
              {u"Checked", [](size_t i) { return std::u16string(i == 0 ? u"checked" : u""); }},
              {u"BackupTime", [&](size_t i) { return rows[i].time; }},
              {u"BackupKind", [&](size_t i) { return rows[i].kind; }}});
  });
  files.Fill(engine, PageFiles::kTreeManager, kShell, nullptr);
  files.Copy(PageFiles::kTreeManager, {"source.htm"});
}

}  // namespace quibrel::html
