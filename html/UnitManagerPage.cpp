#include "html/UnitManagerPage.h"

#include "html/HtmlParserW.h"
#include "html/PageText.h"

namespace quibrel::html {

void UnitManagerPage::Build(HtmlParserW& engine, const PageFiles& files,
                            const std::u16string& message_void, const UnitForm& unit) {
  files.Fill(engine, PageFiles::kUnitManager, "unitmanager.htm", [&](HtmlParserW& e) {
    e.SetInformation(message_void, u"MessageVoidValue", true, true);
    e.SetInformation(ForPage(unit.name), u"name", true, true);
    e.SetInformation(ForPage(unit.description), u"description", true, true);
    e.SetInformation(UnsignedText(unit.remaining), u"default", true, true);
  });
  files.Copy(PageFiles::kUnitManager, {"run.htm", "source.htm"});
}

}  // namespace quibrel::html
