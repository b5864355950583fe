/*
 * Builds the sync page: it fills sync.htm in template order, writes the runsync.htm shell with its
 * text unchanged and copies source.htm.
 */
#include "html/SyncPage.h"

#include "html/HtmlParserW.h"
#include "html/PageText.h"
#include "html/RowList.h"

namespace quibrel::html {

void SyncPage::Build(HtmlParserW& engine, const PageFiles& files, const SyncPageData& data) {
  files.Fill(engine, PageFiles::kTreeManager, "sync.htm", [&](HtmlParserW& e) {
    // Only the first fill resets; the next four continue forward, so they rely on the tags
    // standing in this order.
    e.SetInformation(PlainForPage(data.state), u"SyncState", true, true);
    e.SetInformation(PlainForPage(data.folder), u"SyncFolder", false, true);
    e.SetInformation(PlainForPage(data.device_name), u"DeviceName", false, true);
    e.SetInformation(PlainForPage(data.device_id), u"DeviceId", false, true);
    e.SetInformation(PlainForPage(data.last_merge), u"LastMerge", false, true);
    // FillRows reindexes the copies and resets the search, so tags after the rows are still found.
    FillRows(e, data.computers.size(),
             {{u"ComputerName", [&](size_t i) { return PlainForPage(data.computers[i].name); }},
              {u"ComputerId", [&](size_t i) { return PlainForPage(data.computers[i].id); }},
              {u"ComputerEvents", [&](size_t i) { return PlainForPage(data.computers[i].events); }}});
    std::u16string problems;
    // Each problem becomes an escaped list item; with no problems an empty value is inserted and
    // the tag still goes.
    for (const std::u16string& p : data.problems) problems += u"<li>" + PlainForPage(p) + u"</li>";
    e.SetInformation(problems, u"SyncProblems", true, true);
  });
  // A null fills writes the shell template to temp/ with no edits.
  files.Fill(engine, PageFiles::kTreeManager, kShell, nullptr);
  files.Copy(PageFiles::kTreeManager, {"source.htm"});
}

}  // namespace quibrel::html
