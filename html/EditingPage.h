#pragma once
// EditingPage: one knowledge tree as a form and, for a stored tree, its unit list with a preview
// of the selected unit.
//
// Templates of the "editing" folder: editing.htm ("MessageVoidValue", "MessageVoidPercentValue",
// "name", "description", "repetitions", "default"; markup between "TO_REMOVE_START" and
// "TO_REMOVE_END" only for a stored tree, between "HelpSectionStart" and "HelpSectionEnd" only
// for a new one), unitslist.htm (rows "CycleStart".."CycleEnd" with "OnClick", "Checked",
// "UnitName", "Finished"; before them, between "PagerStart" and "PagerEnd", the search box and
// paging of every list, whatever its length: "FindText", "PrevPage", "PageNumber", "PageCount",
// "MatchCount", "NextPage"), preview_ed.htm ("value", "probability").
// Stateless.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "html/PageFiles.h"
#include "html/PageRows.h"

namespace quibrel::html {

class HtmlParserW;

// The localized texts the page shows.
struct EditingTexts {
  std::u16string message_void;          // "MessageVoidValue"
  std::u16string message_void_percent;  // "MessageVoidPercentValue"
  std::u16string yes;                   // "YES": a finished unit
  std::u16string no;                    // "NO"
};

// What a long unit list shows: the units whose name holds `find`, on page `page` (0-based), or
// without one the page of the selected unit. Ignored for a list shown whole.
struct UnitListQuery {
  std::u16string find;
  std::optional<size_t> page;
};

class EditingPage {
 public:
  // The empty form of a new tree (repetitions 15, default 3) with run.htm and source.htm.
  static void BuildNewTree(HtmlParserW& engine, const PageFiles& files, const EditingTexts& texts);
  // The form of a stored tree, its unit part and the six copied files. Returns the id of the
  // selected unit (`selected_id`, or the first when it is not listed), or -1.
  static int32_t BuildStoredTree(HtmlParserW& engine, const PageFiles& files,
                                 const EditingTexts& texts, const TreeForm& tree,
                                 const std::vector<UnitRow>& units, int32_t selected_id = -1,
                                 const UnitListQuery& query = {});
  // temp/unitslist.htm and temp/preview_ed.htm for `units` with the unit `selected_id` checked
  // and previewed (the first when it is not listed; for a long list, the first row shown when it
  // is not on the page shown). Returns the selected unit's id or -1.
  static int32_t BuildUnitPart(HtmlParserW& engine, const PageFiles& files,
                               const EditingTexts& texts, const std::vector<UnitRow>& units,
                               int32_t selected_id = -1, const UnitListQuery& query = {});
  // temp/preview_ed.htm for `unit` (both tags empty when null).
  static void BuildUnitPreview(HtmlParserW& engine, const PageFiles& files, const UnitRow* unit);
};

}  // namespace quibrel::html
