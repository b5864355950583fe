#pragma once
// TreeManagerPage: the Knowledge Manager's start page, the list of trees with their learned
// percentage and a preview of the selected tree.
//
// Templates of the "treemanager" folder: treemanager.htm ("StudyingHidden", "StudyingTree"), treelist.htm
// (rows "CycleStart".."CycleEnd" with "OnClick", "Checked", "TreeName", "Coefficient"),
// preview.htm ("Description"); run.htm, source.htm, runint.htm and sourceint.htm are copied.
// Every fill replaces its tag. Stateless; engine, file and settings failures pass through.

#include <cstdint>
#include <string>
#include <vector>

#include "html/PageFiles.h"
#include "html/PageRows.h"

namespace quibrel::html {

class HtmlParserW;

class TreeManagerPage {
 public:
  // Builds the whole page for `trees` in list order with the tree `selected_id` checked and
  // previewed, or the first when it is not listed. Returns the id of the selected tree, or -1
  // when there is none. `units_count` is the localized "CurrentUnitsCount" text; `empty_text`
  // (the program's own words, shown as they stand) fills the preview when there is no tree.
  // `studying`: the stored name of the tree being taught, shown above the list with Stop; null
  // hides that bar.
  static int32_t Build(HtmlParserW& engine, const PageFiles& files,
                       const std::vector<TreeRow>& trees, const std::u16string& units_count,
                       int32_t selected_id = -1, const std::u16string& empty_text = {},
                       const std::u16string* studying = nullptr);
  // Rewrites temp/preview.htm for `tree` (`empty_text` when null).
  static void BuildPreview(HtmlParserW& engine, const PageFiles& files, const TreeRow* tree,
                           const std::u16string& units_count, const std::u16string& empty_text = {});

  // description CR LF CR LF units_count <number of units> ")".
  static std::u16string PreviewText(const TreeRow& tree, const std::u16string& units_count);
};

}  // namespace quibrel::html
