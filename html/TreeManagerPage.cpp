#include "html/TreeManagerPage.h"

#include <utility>

#include "base/LearnedShare.h"
#include "html/HtmlParserW.h"
#include "html/PageText.h"
#include "html/RowList.h"

namespace quibrel::html {

std::u16string TreeManagerPage::PreviewText(const TreeRow& tree, const std::u16string& units_count) {
  return ForPage(tree.description) + u"\r\n\r\n" + units_count + UnsignedText(tree.unit_count) +
         PlainForPage(tree.count_note) + u")";
}

void TreeManagerPage::BuildPreview(HtmlParserW& engine, const PageFiles& files, const TreeRow* tree,
                                   const std::u16string& units_count,
                                   const std::u16string& empty_text) {
  files.Fill(engine, PageFiles::kTreeManager, "preview.htm", [&](HtmlParserW& e) {
    e.SetInformation(tree ? PreviewText(*tree, units_count) : PlainForPage(empty_text),
                     u"Description", true, true);
  });
}

int32_t TreeManagerPage::Build(HtmlParserW& engine, const PageFiles& files,
                               const std::vector<TreeRow>& trees, const std::u16string& units_count,
                               int32_t selected_id, const std::u16string& empty_text,
                               const std::u16string* studying) {
  size_t selected = 0;
  for (size_t i = 0; i < trees.size(); ++i)
    if (trees[i].id == selected_id) selected = i;
  files.Fill(engine, PageFiles::kTreeManager, "treemanager.htm", [&](HtmlParserW& e) {
    // A skin written before the studying bar has no place for it; its page simply shows none.
    for (const auto& [tag, value] : {std::pair<std::u16string, std::u16string>{u"StudyingHidden", studying ? u"" : u"hidden"},
                                     {u"StudyingTree", studying ? ForPage(*studying) : u""}}) {
      e.ResetSearch();
      if (e.FindTag(tag, true) != 0) e.SetInformation(value, tag, true, true);
    }
  });
  files.Fill(engine, PageFiles::kTreeManager, "treelist.htm", [&](HtmlParserW& e) {
    FillRows(e, trees.size(),
             {{u"OnClick", [&](size_t i) { return SignedText(trees[i].id); }},
              {u"Checked", [&](size_t i) { return std::u16string(i == selected ? u"CHECKED" : u""); }},
              {u"TreeName", [&](size_t i) { return ForPageNbsp(trees[i].name); }},
              {u"Coefficient",
               [&](size_t i) { return SignedText(LearnedShare(trees[i].remaining_percent)); }}});
  });
  BuildPreview(engine, files, trees.empty() ? nullptr : &trees[selected], units_count, empty_text);
  files.Copy(PageFiles::kTreeManager, {"run.htm", "source.htm", "runint.htm", "sourceint.htm"});
  return trees.empty() ? -1 : trees[selected].id;
}

}  // namespace quibrel::html
