#pragma once
// TreeManagerPage: the Knowledge Manager's start page, the list of trees with their learned
// percentage and a preview of the selected tree.
//
// Templates of the "treemanager" folder: treemanager.htm (written back unfilled), treelist.htm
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
  // Builds the whole page for `trees` in list order. Returns the id of the selected (first)
  // tree, or -1 when there is none. `units_count` is the localized "CurrentUnitsCount" text.
  static int32_t Build(HtmlParserW& engine, const PageFiles& files,
                       const std::vector<TreeRow>& trees, const std::u16string& units_count);
  // Rewrites temp/preview.htm for `tree` (the empty description when null).
  static void BuildPreview(HtmlParserW& engine, const PageFiles& files, const TreeRow* tree,
                           const std::u16string& units_count);

  // 100 - remaining_percent, truncated toward zero (negative when more answers are needed than
  // at the start). A damaged value (not a number) shows 0; values beyond 32 bits are clamped.
  static int32_t LearnedPercent(double remaining_percent);
  // description CR LF CR LF units_count <number of units> ")".
  static std::u16string PreviewText(const TreeRow& tree, const std::u16string& units_count);
};

}  // namespace quibrel::html
