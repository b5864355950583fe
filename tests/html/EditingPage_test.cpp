/*
 * Builds the unit-tree editing pages from small wide-text templates written into a temporary
 * program folder, then compares the pages written to its temp folder. A new tree gets defaults and
 * loses its unit section. A stored tree gets its form values, a filled unit list and copies of the
 * internal pages. An empty or mismatched unit list is handled without a usable row.
 */
#include "html/EditingPage.h"

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/TextConversion.h"
#include "html/HtmlParserW.h"
#include "tests/support/TempFolder.h"

namespace quibrel::html {
namespace {

class EditingPageTest : public ::testing::Test {
 protected:
  // Each template holds only the markers the builders fill, separated by literal characters, so
  // the output shows which value went to which marker and in what order.
  EditingPageTest() {
    Template("editing.htm",
             u"<!--%HelpSectionStart%-->help<!--%HelpSectionEnd%-->[<!--%name%-->|"
             u"<!--%description%-->|<!--%default%-->|<!--%repetitions%-->|<!--%MessageVoidValue%-->|"
             u"<!--%MessageVoidPercentValue%-->]<!--%TO_REMOVE_START%-->units<!--%TO_REMOVE_END%-->");
    Template("unitslist.htm",
             u"<!--%CycleStart%-->(<!--%OnClick%-->,<!--%Checked%-->,<!--%UnitName%-->,"
             u"<!--%Finished%-->)<!--%CycleEnd%-->");
    Template("preview_ed.htm", u"<!--%value%-->/<!--%probability%-->");
    // These pages are copied unchanged, and each holds its own name so the copy in temp can be
    // told apart.
    for (const char* copied :
         {"run.htm", "source.htm", "runint.htm", "runint2.htm", "sourceint.htm", "sourceint2.htm"}) {
      program_.folder().Write(std::string("html/English/editing/") + copied, copied);
    }
  }
  void Template(const std::string& name, const std::u16string& text) {
    std::filesystem::create_directories(program_.folder().path() / "html/English/editing");
    WriteWideFile(program_.folder() / ("html/English/editing/" + name), text);
  }
  // Reads a generated page from temp and narrows the wide text for comparison.
  std::string Out(const std::string& file) { return ToNarrow(ReadWideFile(program_.folder() / ("temp/" + file))); }

  testing::ProgramFolderScope program_;
  HtmlParserW engine_;
  PageFiles files_{program_.folder().str(), "English"};
  // Messages for an empty value and an empty percent value, then the two marks written into the
  // Finished column.
  EditingTexts texts_{u"empty!", u"percent!", u"Y", u"N"};
};

TEST_F(EditingPageTest, NewTreeHasDefaultsAndNoUnitPart) {
  EditingPage::BuildNewTree(engine_, files_, texts_);
  // Defaults are an empty name and description, 3 and 15. The TO_REMOVE section is stripped and
  // the help section kept.
  EXPECT_EQ(Out("editing.htm"),
            "<!--%HelpSectionStart%-->help<!--%HelpSectionEnd%-->[||3|15|empty!|percent!]");
  EXPECT_FALSE(std::filesystem::exists(program_.folder() / "temp/runint2.htm"));
}

TEST_F(EditingPageTest, StoredTreeWithUnitsAndItsInternalFiles) {
  std::vector<UnitRow> units = {{4, u"a b", u"d\"4", 0}, {2, u"c", u"", 2}};
  // Returns 4, the id of the row that gets CHECKED. TreeForm's 20 and 5 appear swapped as 5|20,
  // and already-escaped form text is inserted as given.
  EXPECT_EQ(EditingPage::BuildStoredTree(engine_, files_, texts_,
                                         TreeForm{u"T&quot;", u"x&lt;y", 20, 5}, units),
            4);
  EXPECT_EQ(Out("editing.htm"),
            "[T&quot;|x&lt;y|5|20|empty!|percent!]<!--%TO_REMOVE_START%-->units<!--%TO_REMOVE_END%-->");
  // Spaces in unit names become &nbsp;. The preview takes the first unit's text d"4 with its quote
  // escaped, and its last field 0.
  EXPECT_EQ(Out("unitslist.htm"),
            "<!--%CycleStart%-->(4,CHECKED,a&nbsp;b,Y)(2,,c,N)<!--%CycleEnd%-->");
  EXPECT_EQ(Out("preview_ed.htm"), "d&quot;4/0");
  for (const char* copied : {"runint.htm", "runint2.htm", "sourceint.htm", "sourceint2.htm"}) {
    EXPECT_EQ(program_.folder().Read(std::string("temp/") + copied), copied);
  }
}

TEST_F(EditingPageTest, EmptyUnitListAndATemplateWithoutItsRow) {
  // With no units the result is -1, yet both the list and the preview are still written, the list
  // empty.
  EXPECT_EQ(EditingPage::BuildUnitPart(engine_, files_, texts_, {}), -1);
  EXPECT_EQ(Out("unitslist.htm"), "");
  EXPECT_EQ(Out("preview_ed.htm"), "/");
  Template("unitslist.htm", u"<!--%CycleStart%-->(<!--%OnClick%-->)<!--%CycleEnd%-->");
  // A row template lacking markers the unit needs makes SetInformation fail, which surfaces as
  // ErrorMessage and a log record.
  EXPECT_THROW(EditingPage::BuildUnitPart(engine_, files_, texts_, {{1, u"u", u"", 1}}),
               ErrorMessage);
  EXPECT_NE(program_.Log().find("SetInformation: Not found teg-"), std::string::npos);
}

}  // namespace
}  // namespace quibrel::html
