/*
 * Fills question.htm with the escaped name and description, a mode word for the answer keys and
 * the corner text, each placed where its tag stood. It then copies run.htm and source.htm into
 * temp/.
 */
#include "html/QuestionPage.h"

#include "html/HtmlParserW.h"
#include "html/PageText.h"

namespace quibrel::html {

void QuestionPage::Build(HtmlParserW& engine, const PageFiles& files, const std::u16string& name,
                         const std::u16string& description, Answers answers,
                         const std::u16string& corner, bool missed_recorded) {
  files.Fill(engine, PageFiles::kQuestion, "question.htm", [&](HtmlParserW& e) {
    e.SetInformation(ForPage(name), u"name", true, true);
    e.SetInformation(ForPage(description), u"description", true, true);
    // For example, a confirmed build after a recorded "didn't know" gets "confirm given-no".
    std::u16string mode = answers == Answers::OneKey ? u"one-key" : u"confirm";
    if (missed_recorded) mode += u" given-no";
    e.SetInformation(mode, u"answers", true, true);
    e.SetInformation(PlainForPage(corner), u"progress", true, true);
  });
  files.Copy(PageFiles::kQuestion, {"run.htm", "source.htm"});
}

}  // namespace quibrel::html
