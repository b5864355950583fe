/*
 * Checks that TreeManagerPage::Build fills the French tree-manager templates into files under
 * temp/, and that PageFiles accepts only a plain folder name as its language. The fixture writes
 * the templates into a scoped program folder before each test, and Out reads a generated file back
 * as narrow text. Build repeats the block between the CycleStart and CycleEnd markers once per
 * tree and copies the plain pages unchanged.
 */
#include "html/TreeManagerPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/TextConversion.h"
#include "html/HtmlParserW.h"
#include "tests/support/TempFolder.h"

namespace quibrel::html {
namespace {

// Parent folders are made first, so nested template paths can be written into a fresh folder.
void WriteUtf16(const testing::TempFolder& dir, const std::string& name, const std::u16string& text) {
  std::filesystem::create_directories((dir.path() / name).parent_path());
  WriteWideFile(dir / name, text);
}

class TreeManagerPageTest : public ::testing::Test {
 protected:
  TreeManagerPageTest() {
    const auto& dir = program_.folder();
    // French templates; the window files exist in English only, as installed.
    const std::string page = "html/French/treemanager/";
    // treemanager.htm and treelist.htm start with a byte-order mark and preview.htm does not; the
    // expected outputs keep each file's mark or its lack.
    WriteUtf16(dir, page + "treemanager.htm", u"\uFEFF<frameset>");
    WriteUtf16(dir, page + "treelist.htm",
               u"\uFEFF<table><!--%CycleStart%--><tr><!--%Coefficient%-->|<!--%TreeName%-->|"
               u"<!--%Checked%-->|<!--%OnClick%--></tr><!--%CycleEnd%--></table>");
    WriteUtf16(dir, page + "preview.htm", u"<pre><!--%Description%--></pre>");
    for (const char* copied : {"run.htm", "source.htm", "runint.htm", "sourceint.htm"}) {
      dir.Write(page + copied, std::string("copy of ") + copied);
    }
    // The window size file exists only under English, yet ReadWindowSize still finds its width of
    // 640.
    dir.Write("html/English/treemanager/skin.cini", "WIDTH\r\n640\r\nHEIGHT\r\n480\r\n");
  }
  std::string Out(const std::string& file) { return ToNarrow(ReadWideFile(program_.folder() / ("temp/" + file))); }

  testing::ProgramFolderScope program_;
  HtmlParserW engine_;
  // Declared after program_, so the program folder already exists when files_ is built.
  PageFiles files_{program_.folder().str(), "French"};
};

TEST_F(TreeManagerPageTest, RowsInListOrderWhateverTheOrderOfTheirTags) {
  std::vector<TreeRow> trees = {{7, u"Two  spaces", u"first <b>", 100.0, 3, {}},
                                {9, u"B", u"", 33.4, 0, {}}};
  // Build returns the first row's id. Coefficient shows 100 minus the share, cut to a whole
  // number: 100.0 gives 0 and 33.4 gives 66.6, shown as 66. Spaces become &nbsp; and the
  // description's markup is escaped.
  EXPECT_EQ(TreeManagerPage::Build(engine_, files_, trees, u"Units ("), 7);
  EXPECT_EQ(Out("treelist.htm"),
            "\uFEFF<table><!--%CycleStart%--><tr>0|Two&nbsp;&nbsp;spaces|CHECKED|7</tr>"
            "<tr>66|B||9</tr><!--%CycleEnd%--></table>");
  EXPECT_EQ(Out("preview.htm"), "<pre>first &lt;b&gt;\r\n\r\nUnits (3)</pre>");
  EXPECT_EQ(Out("treemanager.htm"), "\uFEFF<frameset>");
  EXPECT_EQ(program_.folder().Read("temp/runint.htm"), "copy of runint.htm");
  EXPECT_EQ(files_.ReadWindowSize(PageFiles::kTreeManager).width, 640u);
}

TEST_F(TreeManagerPageTest, NoTreeRemovesTheRowAndItsMarkers) {
  // With no trees Build returns -1, and the repeated block goes away together with both of its
  // markers.
  EXPECT_EQ(TreeManagerPage::Build(engine_, files_, {}, u"Units ("), -1);
  EXPECT_EQ(Out("treelist.htm"), "\uFEFF<table></table>");
  EXPECT_EQ(Out("preview.htm"), "<pre></pre>");
}

TEST_F(TreeManagerPageTest, MissingTagOrTemplateFails) {
  // A preview without its Description tag makes Build throw and log the missing tag; a missing
  // treelist template also throws.
  WriteUtf16(program_.folder(), "html/French/treemanager/preview.htm", u"<pre></pre>");
  EXPECT_THROW(TreeManagerPage::Build(engine_, files_, {}, u""), ErrorMessage);
  EXPECT_NE(program_.Log().find("SetInformation: Not found teg-Description"), std::string::npos);
  std::filesystem::remove(program_.folder() / "html/French/treemanager/treelist.htm");
  EXPECT_THROW(TreeManagerPage::Build(engine_, files_, {}, u""), ErrorMessage);
}

TEST(PageFiles, LanguageMustBeAPlainFolderName) {
  testing::ProgramFolderScope program;
  // Rejects an empty name, dot names, and any name with either slash.
  for (const char* bad : {"", ".", "..", "../etc", "a/b", "a\\b"}) {
    EXPECT_THROW(PageFiles(program.folder().str(), bad), ErrorMessage) << bad;
  }
  // Template uses the chosen language, while EnglishFile always reads from English.
  EXPECT_EQ(PageFiles("/p/", "French").Template("editing", "editing.htm"),
            "/p/html/French/editing/editing.htm");
  EXPECT_EQ(PageFiles("/p/", "French").EnglishFile("editing", "skin.cini"),
            "/p/html/English/editing/skin.cini");
}

}  // namespace
}  // namespace quibrel::html
