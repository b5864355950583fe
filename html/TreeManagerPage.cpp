#include "html/TreeManagerPage.h"

#include <cmath>
#include <limits>

#include "html/HtmlParserW.h"
#include "html/PageText.h"
#include "html/RowList.h"

namespace quibrel::html {

int32_t TreeManagerPage::LearnedPercent(double remaining_percent) {
  double learned = 100.0 - remaining_percent;
  if (std::isnan(learned)) return 0;
  if (learned >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (learned <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(learned);
}

std::u16string TreeManagerPage::PreviewText(const TreeRow& tree, const std::u16string& units_count) {
  return ForPage(tree.description) + u"\r\n\r\n" + units_count + UnsignedText(tree.unit_count) + u")";
}

void TreeManagerPage::BuildPreview(HtmlParserW& engine, const PageFiles& files, const TreeRow* tree,
                                   const std::u16string& units_count) {
  files.Fill(engine, PageFiles::kTreeManager, "preview.htm", [&](HtmlParserW& e) {
    e.SetInformation(tree ? PreviewText(*tree, units_count) : std::u16string(), u"Description",
                     true, true);
  });
}

int32_t TreeManagerPage::Build(HtmlParserW& engine, const PageFiles& files,
                               const std::vector<TreeRow>& trees, const std::u16string& units_count) {
  files.Fill(engine, PageFiles::kTreeManager, "treemanager.htm", nullptr);
  files.Fill(engine, PageFiles::kTreeManager, "treelist.htm", [&](HtmlParserW& e) {
    FillRows(e, trees.size(),
             {{u"OnClick", [&](size_t i) { return SignedText(trees[i].id); }},
              {u"Checked", [](size_t i) { return std::u16string(i == 0 ? u"CHECKED" : u""); }},
              {u"TreeName", [&](size_t i) { return ForPageNbsp(trees[i].name); }},
              {u"Coefficient",
               [&](size_t i) { return SignedText(LearnedPercent(trees[i].remaining_percent)); }}});
  });
  BuildPreview(engine, files, trees.empty() ? nullptr : &trees.front(), units_count);
  files.Copy(PageFiles::kTreeManager, {"run.htm", "source.htm", "runint.htm", "sourceint.htm"});
  return trees.empty() ? -1 : trees.front().id;
}

}  // namespace quibrel::html
