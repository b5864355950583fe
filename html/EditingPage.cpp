/*
 * Builds the editing pages from templates through one HtmlParserW. BuildNewTree fills editing.htm
 * with empty values. BuildStoredTree fills it from a TreeForm and then calls BuildUnitPart, which
 * fills unitslist.htm for the rows ShowUnits picks and then calls BuildUnitPreview for the
 * selected unit. Each template is filled in the callback passed to PageFiles::Fill, and each
 * variant's extra files are copied afterwards.
 */
#include "html/EditingPage.h"

#include <algorithm>

#include "html/HtmlParserW.h"
#include "html/PageText.h"
#include "html/RowList.h"
#include "html/UnitWindow.h"

namespace quibrel::html {

void EditingPage::BuildNewTree(HtmlParserW& engine, const PageFiles& files,
                               const EditingTexts& texts) {
  files.Fill(engine, PageFiles::kEditing, "editing.htm", [&](HtmlParserW& e) {
    // Each fill resets the search, so these six tags may stand in any order in the template.
    e.SetInformation(texts.message_void, u"MessageVoidValue", true, true);
    e.SetInformation(texts.message_void_percent, u"MessageVoidPercentValue", true, true);
    e.SetInformation(u"", u"name", true, true);
    e.SetInformation(u"", u"description", true, true);
    e.SetInformation(u"15", u"repetitions", true, true);
    e.SetInformation(u"3", u"default", true, true);
    // DelInformationX searches on from the last tag found, so the search is reset first; the
    // stored-tree-only markup is then found wherever it sits.
    e.ResetSearch();
    e.DelInformationX(u"TO_REMOVE_START", u"TO_REMOVE_END");
  });
  files.Copy(PageFiles::kEditing, {"run.htm", "source.htm"});
}

int32_t EditingPage::BuildStoredTree(HtmlParserW& engine, const PageFiles& files,
                                     const EditingTexts& texts, const TreeForm& tree,
                                     const std::vector<UnitRow>& units, int32_t selected_id,
                                     const UnitListQuery& query) {
  files.Fill(engine, PageFiles::kEditing, "editing.htm", [&](HtmlParserW& e) {
    // The help section is for a new tree only. DelInformationX looks from the current search
    // position, so it runs before the fills below move that position past their tags.
    e.DelInformationX(u"HelpSectionStart", u"HelpSectionEnd");
    e.SetInformation(texts.message_void, u"MessageVoidValue", true, true);
    e.SetInformation(texts.message_void_percent, u"MessageVoidPercentValue", true, true);
    e.SetInformation(ForPage(tree.name), u"name", true, true);
    e.SetInformation(ForPage(tree.description), u"description", true, true);
    e.SetInformation(UnsignedText(tree.repeat_percent), u"repetitions", true, true);
    e.SetInformation(UnsignedText(tree.default_count), u"default", true, true);
  });
  int32_t selected = BuildUnitPart(engine, files, texts, units, selected_id, query);
  files.Copy(PageFiles::kEditing, {"run.htm", "source.htm", "runint.htm", "runint2.htm",
                                   "sourceint.htm", "sourceint2.htm"});
  return selected;
}

int32_t EditingPage::BuildUnitPart(HtmlParserW& engine, const PageFiles& files,
                                   const EditingTexts& texts, const std::vector<UnitRow>& units,
                                   int32_t selected_id, const UnitListQuery& query) {
  // ShowUnits gives the indexes into units of the rows to list, the paging figures, and the
  // selected unit both as an index (selected) and as an id (selected_id).
  const UnitWindow shown = ShowUnits(units, selected_id, query.find, query.page);
  const std::vector<size_t>& rows = shown.rows;
  files.Fill(engine, PageFiles::kEditing, "unitslist.htm", [&](HtmlParserW& e) {
    const auto tags = e.IndexedTags();
    // The pager tags are filled only when the template holds them; SetInformation would fail on a
    // missing tag.
    const bool has_pager = std::any_of(tags.begin(), tags.end(),
                                       [](const auto& tag) { return tag.second == u"PagerStart"; });
    if (has_pager) {
      const auto number = [](size_t n) { return UnsignedText(static_cast<uint32_t>(n)); };
      // With reset false each tag is looked for after the previous one, so the six pager tags must
      // stand in this order in the template.
      e.SetInformation(PlainForPage(query.find), u"FindText", false, true);
      // Shown page numbers are 1-based and clamped. On page 0 of 3 the tags read PrevPage 1,
      // PageNumber 1, NextPage 2. On page 2 of 3 they read PrevPage 2, PageNumber 3, NextPage 3.
      e.SetInformation(number(shown.page == 0 ? 1 : shown.page), u"PrevPage", false, true);
      e.SetInformation(number(shown.page + 1), u"PageNumber", false, true);
      e.SetInformation(number(shown.pages), u"PageCount", false, true);
      e.SetInformation(number(shown.matches), u"MatchCount", false, true);
      e.SetInformation(number(std::min(shown.page + 2, shown.pages)), u"NextPage", false, true);
    }
    // rows[i] indexes units. A row is checked when it is the selected unit, and Finished reads yes
    // when nothing remains.
    FillRows(e, rows.size(),
             {{u"OnClick", [&](size_t i) { return SignedText(units[rows[i]].id); }},
              {u"Checked",
               [&](size_t i) { return std::u16string(rows[i] == shown.selected ? u"CHECKED" : u""); }},
              {u"UnitName", [&](size_t i) { return ForPageNbsp(units[rows[i]].name); }},
              {u"Finished",
               [&](size_t i) { return units[rows[i]].remaining == 0 ? texts.yes : texts.no; }}});
  });
  // shown.selected indexes units and is read only when a unit exists; with none, the preview's
  // tags are emptied.
  BuildUnitPreview(engine, files, units.empty() ? nullptr : &units[shown.selected]);
  return shown.selected_id;
}

void EditingPage::BuildUnitPreview(HtmlParserW& engine, const PageFiles& files,
                                   const UnitRow* unit) {
  files.Fill(engine, PageFiles::kEditing, "preview_ed.htm", [&](HtmlParserW& e) {
    e.SetInformation(unit ? ForPage(unit->description) : std::u16string(), u"value", true, true);
    e.SetInformation(unit ? UnsignedText(static_cast<uint32_t>(unit->remaining)) : std::u16string(),
                     u"probability", true, true);
  });
}

}  // namespace quibrel::html
