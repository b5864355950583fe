// The Knowledge Manager and the question window driven as a user would: a scripted browser
// follows the links and forms of the pages built into a temporary program folder, a scripted
// desktop answers the boxes and dialogs, and the records are checked in the database.

#include "app/PageActions.h"
#include "app/StudyProgress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/ImportTexts.h"
#include "app/Texts.h"
#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/TextConversion.h"
#include "html/PageText.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"
#include "tests/store/FaultyEnv.h"
#include "tests/support/ScriptedBrowser.h"
#include "tests/support/ScriptedDesktop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSkin.h"

namespace quibrel::app {
namespace {

using testing::ScriptedBrowser;
using testing::ScriptedDesktop;
using Answer = BoxAnswer;

// A store file's bytes as they are on disk.
std::string DiskBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class PagesTest : public ::testing::Test {
 protected:
  PagesTest() : folder_(program_.folder().str()) {
    std::filesystem::create_directories(folder_ + "knowledge/trees");
    std::filesystem::create_directories(folder_ + "knowledge/units");
    testing::WriteTestSkin(folder_);
    // Every text shows its key, so a test sees which one a box or page took.
    texts_.Load([](const std::u16string& key) { return "[" + ToNarrow(key) + "]"; },
                [](const std::u16string& key) { return u"{" + key + u"}"; });
    database_ = std::make_unique<DBTeacher>(60, folder_, flags_);
  }

  void Open(PageMode mode) {
    session_ = std::make_unique<PageActions>(
        PageServices{*database_, *flags_, desktop_, desktop_, desktop_, desktop_, texts_, menu_lock_,
                     restart_lock_, [this] { return language_; }, folder_, folder_,
                     [this] { return confirm_answers_; }, &session_answers_, ask_later_},
        state_);
    browser_ = std::make_unique<ScriptedBrowser>();
    browser_->Open(*session_, mode);
  }

  // Stores a tree with `units` units named as given, directly in the database.
  int32_t StoreTree(const std::u16string& name, const std::vector<std::u16string>& units,
                    int32_t default_count = 3) {
    KnowledgeTree tree;
    tree.name = name;
    tree.description = name + u" description";
    tree.default_count = default_count;
    int32_t id = database_->tree_list().Add(tree);
    for (const std::u16string& unit_name : units) {
      KnowledgeUnit unit;
      unit.tree_id = id;
      unit.name = unit_name;
      unit.description = u"about " + unit_name;
      unit.remaining = default_count;
      database_->AddUnit(unit);
    }
    return id;
  }

  std::string Page(const std::string& file) { return ToNarrow(ReadWideFile(folder_ + "temp/" + file)); }
  std::string LastBoxCaption() const {
    return desktop_.boxes().empty() ? "" : desktop_.boxes().back().caption;
  }
  std::string LastBoxText() const { return desktop_.boxes().empty() ? "" : desktop_.boxes().back().text; }
  const KnowledgeTree& Tree(int32_t id) { return database_->tree_list().ById(id); }
  std::vector<std::string> UnitNames() {
    std::vector<std::string> names;
    UnitList& units = database_->unit_list();
    for (uint32_t i = 0; i < units.Count(); ++i) names.push_back(ToNarrow(units[i].name));
    return names;
  }

  testing::ProgramFolderScope program_;
  std::string folder_;
  std::string language_ = "English";
  bool confirm_answers_ = true;
  StudySession session_answers_;
  std::function<void()> ask_later_;
  std::shared_ptr<TeachingFlags> flags_ = std::make_shared<TeachingFlags>();
  Texts texts_;
  std::unique_ptr<DBTeacher> database_;
  std::recursive_mutex menu_lock_;
  std::recursive_mutex restart_lock_;
  ScriptedDesktop desktop_;
  PageState state_;
  std::unique_ptr<PageActions> session_;
  std::unique_ptr<ScriptedBrowser> browser_;
};

TEST_F(PagesTest, EmptyManagerRefusesTreeActions) {
  Open(PageMode::KnowledgeManager);
  EXPECT_EQ(state_.selected_tree_id, -1);
  EXPECT_EQ(browser_->width(), 640u);
  EXPECT_EQ(browser_->height(), 480u);
  EXPECT_FALSE(browser_->topmost());
  EXPECT_FALSE(Contains(Page("treelist.htm"), "<tr>"));
  EXPECT_FALSE(Contains(Page("treelist.htm"), "Cycle"));
  // The empty manager says where the sample trees are.
  EXPECT_EQ(Page("preview.htm"), "\uFEFF<pre>{EmptyManagerHint}\r\n" + folder_ + "samples</pre>");
  for (const char* action : {"action_remove_tree", "action_export", "action_start", "action_edit_tree"}) {
    SCOPED_TRACE(action);
    desktop_.Forget();
    EXPECT_TRUE(browser_->Click(action));
    ASSERT_EQ(desktop_.boxes().size(), 1u);
    EXPECT_EQ(LastBoxCaption(), "[not_idied_tree]");
    EXPECT_EQ(LastBoxText(), "[not_idied_message_tree]");
  }
  EXPECT_FALSE(browser_->closed());
}

TEST_F(PagesTest, CreateTreeThroughTheForm) {
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_add_tree"));
  EXPECT_TRUE(state_.new_tree);
  EXPECT_EQ(state_.selected_tree_id, -1);
  EXPECT_EQ(browser_->width(), 700u);
  const std::string form = Page("editing.htm");
  EXPECT_TRUE(Contains(form, "value=\"15\""));
  EXPECT_TRUE(Contains(form, "value=\"3\""));
  EXPECT_TRUE(Contains(form, "var empty='{MessageVoidValue}', percent='{MessageVoidPercentValue}'"));
  EXPECT_FALSE(Contains(form, "sort_units"));           // the unit part is for stored trees
  EXPECT_TRUE(Contains(form, "action_help_editing"));  // the help section is for new ones
  EXPECT_FALSE(browser_->HasFrame("UNITS"));

  // A name of spaces only is refused and nothing is stored.
  EXPECT_TRUE(browser_->Submit("save_tree", {{"name", "   "}}));
  EXPECT_EQ(LastBoxCaption(), "[empty_named_tree_caption]");
  EXPECT_EQ(LastBoxText(), "[empty_named_tree]");
  EXPECT_TRUE(database_->tree_list().Empty());

  EXPECT_TRUE(browser_->Submit("save_tree", {{"name", "  A\"B  "},
                                             {"description", "x<y>z & more"},
                                             {"default", "12abc"},
                                             {"repetitions", "abc"}}));
  ASSERT_EQ(database_->tree_list().Count(), 1u);
  const KnowledgeTree& tree = database_->tree_list()[0];
  EXPECT_EQ(tree.name, u"A&quot;B");
  EXPECT_EQ(tree.description, u"x&lt;y&gt;z &amp; more");
  EXPECT_EQ(tree.default_count, 12);
  EXPECT_EQ(tree.repeat_percent, 0);
  // Back on the tree manager page with the new tree selected.
  EXPECT_EQ(state_.selected_tree_id, tree.id);
  EXPECT_TRUE(Contains(Page("treelist.htm"), ">A&quot;B</a>"));
  EXPECT_TRUE(Contains(Page("preview.htm"),
                       "x&lt;y&gt;z &amp; more\r\n\r\n{CurrentUnitsCount}0)"));
}

TEST_F(PagesTest, TreeListRowsAndSelection) {
  int32_t first = StoreTree(u"Two  spaces", {u"a"});
  int32_t second = StoreTree(u"Second", {u"a", u"b"});
  KnowledgeTree changed = Tree(second);
  changed.remaining_percent = 150.0;
  database_->tree_list().Update(changed);
  StoreTree(u"Third", {});
  Open(PageMode::KnowledgeManager);
  const std::string list = Page("treelist.htm");
  EXPECT_EQ(state_.selected_tree_id, first);
  EXPECT_TRUE(Contains(list, "name=\"t\" CHECKED><a href=\"super_id" + std::to_string(first) +
                                 "\">Two&nbsp;&nbsp;spaces</a></td><td>0%"));
  EXPECT_TRUE(Contains(list, "name=\"t\" ><a href=\"super_id" + std::to_string(second) +
                                 "\">Second</a></td><td>0%"));
  EXPECT_EQ(browser_->Links().size(), 10u + 3u);  // the hidden studying bar holds Stop

  // Selecting the second tree rebuilds only the preview frame.
  EXPECT_TRUE(browser_->Click("super_id" + std::to_string(second)));
  EXPECT_EQ(state_.selected_tree_id, second);
  EXPECT_TRUE(Contains(browser_->Html("TREEPREVIEW"), "Second description\r\n\r\n{CurrentUnitsCount}2)"));
  // The list stays as it was: the first row is still the checked one.
  EXPECT_TRUE(Contains(browser_->Html("LIST"), "CHECKED><a href=\"super_id" + std::to_string(first)));
  // Clicking the selected tree again is cancelled without a rebuild.
  const size_t requests = browser_->requests().size();
  EXPECT_TRUE(browser_->Click("super_id" + std::to_string(second)));
  EXPECT_EQ(browser_->requests().size(), requests + 1);
}

TEST_F(PagesTest, EditUnitsOfATree) {
  int32_t tree = StoreTree(u"Tree", {u"b", u"A", u"a"}, 5);
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  EXPECT_FALSE(state_.new_tree);
  const std::string form = Page("editing.htm");
  EXPECT_TRUE(Contains(form, "name=\"name\" value=\"Tree\""));
  EXPECT_TRUE(Contains(form, "name=\"default\" value=\"5\""));
  EXPECT_FALSE(Contains(form, "action_help_editing"));
  EXPECT_TRUE(browser_->HasFrame("UNITLIST"));
  EXPECT_EQ(UnitNames(), (std::vector<std::string>{"b", "A", "a"}));
  int32_t b = database_->unit_list()[0].id;
  EXPECT_EQ(state_.selected_unit_id, b);
  EXPECT_TRUE(Contains(browser_->Html("UNITPREVIEW"), "<pre>about b</pre><b>5</b>"));

  // Sort by name, in memory only.
  EXPECT_TRUE(browser_->Click("sort_units"));
  EXPECT_EQ(UnitNames(), (std::vector<std::string>{"A", "a", "b"}));
  // The selected unit stays selected wherever the sort put it.
  EXPECT_TRUE(Contains(browser_->Html("UNITLIST"), "CHECKED><a href=\"internal_id" + std::to_string(b)));

  // Pick the unit "b", then edit it: a name of spaces is refused, then a real change is saved.
  EXPECT_TRUE(browser_->Click("internal_id" + std::to_string(b)));
  EXPECT_EQ(state_.selected_unit_id, b);
  EXPECT_TRUE(Contains(browser_->Html("UNITPREVIEW"), "about b"));
  EXPECT_TRUE(browser_->Click("action_edit_unit"));
  EXPECT_EQ(browser_->width(), 500u);
  EXPECT_TRUE(Contains(Page("unitmanager.htm"), "var empty='{MessageVoidValue}'"));
  EXPECT_TRUE(browser_->Submit("save_unit", {{"name", "  "}}));
  EXPECT_EQ(LastBoxCaption(), "[empty_named_unit_caption]");
  EXPECT_EQ(ToNarrow(database_->unit_list().ById(b).name), "b");
  EXPECT_TRUE(browser_->Submit("save_unit", {{"name", "B <i>"}, {"default", "0"}}));
  // Back on the tree editing page, reloaded in the tree's order (the sort is gone).
  EXPECT_EQ(UnitNames(), (std::vector<std::string>{"B &lt;i&gt;", "A", "a"}));
  EXPECT_EQ(database_->unit_list().ById(b).remaining, 0);
  EXPECT_TRUE(Contains(Page("unitslist.htm"), "B&nbsp;&lt;i&gt;</a></td><td>{YES}"));
  EXPECT_TRUE(Contains(Page("unitslist.htm"), ">A</a></td><td>{NO}"));

  // Add a unit: the form starts from the tree's default count.
  EXPECT_TRUE(browser_->Click("action_add_unit"));
  EXPECT_EQ(state_.selected_unit_id, -1);
  EXPECT_TRUE(Contains(Page("unitmanager.htm"), "name=\"default\" value=\"5\""));
  EXPECT_TRUE(browser_->Submit("save_unit", {{"name", "new"}, {"description", "d"}}));
  EXPECT_EQ(UnitNames().back(), "new");
  EXPECT_EQ(Tree(tree).unit_ids.Count(), 4u);
  EXPECT_EQ(database_->unit_list()[3].remaining, 5);

  // Reset: the question names the default count; No keeps, Yes resets.
  desktop_.Answer(Answer::No);
  EXPECT_TRUE(browser_->Click("action_reset_unit"));
  EXPECT_EQ(LastBoxText(), "[reset_tree_message] (5)");
  EXPECT_EQ(LastBoxCaption(), "[reset_tree_caption] \"Tree\"");
  EXPECT_EQ(database_->unit_list().ById(b).remaining, 0);
  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("action_reset_unit"));
  EXPECT_EQ(database_->unit_list().ById(b).remaining, 5);

  // Remove the selected unit: the one just added.
  const int32_t selected = state_.selected_unit_id;
  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("action_remove_unit"));
  EXPECT_EQ(LastBoxCaption(), "[remove_unit_caption] \"new\"");
  EXPECT_EQ(Tree(tree).unit_ids.Count(), 3u);
  EXPECT_THROW(database_->unit_list().IndexOf(selected), ErrorMessage);

  // Back to the tree manager page; the changed tree is shown.
  EXPECT_TRUE(browser_->Click("action_back"));
  EXPECT_EQ(browser_->width(), 640u);
  EXPECT_TRUE(Contains(Page("preview.htm"), "{CurrentUnitsCount}3)"));
  EXPECT_EQ(desktop_.unanswered(), 0u);
}

// A full disk while editing: each refused change is undone, the user is told why in a box,
// and the manager stays open on its page instead of ending the trainer.
TEST_F(PagesTest, AStoreThatRefusesAChangeTellsTheUserAndKeepsThePage) {
  StoreTree(u"Tree", {u"a", u"b"});
  const std::string units_before = DiskBytes(folder_ + "knowledge/units/fs");
  const std::string trees_before = DiskBytes(folder_ + "knowledge/trees/fs");
  database_.reset();
  testing::FaultyEnv disk(folder_ + "knowledge");
  disk.Arm(testing::FaultyEnv::Fault::kNoSpace, 0);
  database_ = std::make_unique<DBTeacher>(60, folder_, flags_, -1, disk);
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  const int32_t a = state_.selected_unit_id;

  EXPECT_TRUE(browser_->Click("action_edit_unit"));
  const size_t boxes = desktop_.boxes().size();
  EXPECT_TRUE(browser_->Submit("save_unit", {{"name", "changed"}}));
  ASSERT_EQ(desktop_.boxes().size(), boxes + 1);
  EXPECT_TRUE(Contains(LastBoxText(), "[refused_cannot_write]")) << LastBoxText();
  EXPECT_TRUE(Contains(LastBoxText(), std::strerror(ENOSPC))) << LastBoxText();
  // Still on the unit's editor, with the form the user filled in.
  EXPECT_FALSE(browser_->Forms().empty());
  EXPECT_EQ(ToNarrow(database_->unit_list().ById(a).name), "a");

  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("action_remove_unit"));
  EXPECT_EQ(desktop_.unanswered(), 0u);
  EXPECT_TRUE(Contains(LastBoxText(), "[refused_cannot_write]")) << LastBoxText();
  EXPECT_EQ(DiskBytes(folder_ + "knowledge/units/fs"), units_before);
  EXPECT_EQ(DiskBytes(folder_ + "knowledge/trees/fs"), trees_before);

  browser_.reset();
  session_.reset();
  database_.reset();
}

TEST_F(PagesTest, TreeWithoutUnitsShowsTheEmptyListBox) {
  StoreTree(u"Empty", {});
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  EXPECT_EQ(state_.selected_unit_id, -1);
  EXPECT_FALSE(Contains(Page("unitslist.htm"), "<tr>"));
  EXPECT_EQ(Page("preview_ed.htm"), "\uFEFF<pre></pre><b></b>");
  for (const char* action : {"sort_units", "action_reset_unit", "action_remove_unit", "action_edit_unit"}) {
    SCOPED_TRACE(action);
    desktop_.Forget();
    EXPECT_TRUE(browser_->Click(action));
    ASSERT_EQ(desktop_.boxes().size(), 1u);
    EXPECT_EQ(LastBoxText(), "[no_knowledge_unit_caption]");
    EXPECT_EQ(LastBoxCaption(), "[no_knowledge_unit_message]");
  }
  // Editing the tree itself keeps its id and units.
  EXPECT_TRUE(browser_->Submit("save_tree", {{"name", "Renamed"}, {"default", "4"}}));
  ASSERT_EQ(database_->tree_list().Count(), 1u);
  EXPECT_EQ(database_->tree_list()[0].name, u"Renamed");
  EXPECT_EQ(database_->tree_list()[0].default_count, 4);
}

TEST_F(PagesTest, RemoveImportAndExportTrees) {
  int32_t keep = StoreTree(u"Keep", {u"k1"});
  StoreTree(u"Gone", {u"g1", u"g2"});
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("super_id" + std::to_string(database_->tree_list()[1].id)));
  desktop_.Answer(Answer::No);
  EXPECT_TRUE(browser_->Click("action_remove_tree"));
  EXPECT_EQ(LastBoxCaption(), "[sure_to_remove_tree_caption] \"Gone\"");
  EXPECT_EQ(database_->tree_list().Count(), 2u);
  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("action_remove_tree"));
  ASSERT_EQ(database_->tree_list().Count(), 1u);
  EXPECT_EQ(state_.selected_tree_id, keep);

  // Export the selected tree, cancel once, then import the file back twice.
  const std::string file = folder_ + "keep.knw";
  desktop_.ChooseSave(std::nullopt);
  EXPECT_TRUE(browser_->Click("action_export"));
  EXPECT_FALSE(std::filesystem::exists(file));
  desktop_.ChooseSave(file);
  EXPECT_TRUE(browser_->Click("action_export"));
  EXPECT_EQ(desktop_.save_suggestions().back(), "Keep");
  ASSERT_TRUE(std::filesystem::exists(file));
  // The user hears where the file went, and the next export opens where this one went (the
  // first ones on the documents folder the dialog picks for "").
  EXPECT_EQ(LastBoxCaption(), "[exported_caption] \"Keep\"");
  EXPECT_EQ(LastBoxText(), "[exported_message]\n" + file);
  desktop_.ChooseSave(std::nullopt);
  EXPECT_TRUE(browser_->Click("action_export"));
  EXPECT_EQ(desktop_.save_folders(),
            (std::vector<std::string>{"", "", folder_.substr(0, folder_.size() - 1)}));
  desktop_.ChooseOpen(std::nullopt);
  EXPECT_TRUE(browser_->Click("action_import"));
  EXPECT_EQ(database_->tree_list().Count(), 1u);
  // "Keep" is there already: the user is asked first, and No imports nothing.
  desktop_.ChooseOpen(file);
  desktop_.Answer(Answer::No);
  EXPECT_TRUE(browser_->Click("action_import"));
  EXPECT_EQ(LastBoxCaption(), "[tree_exists_caption] \"Keep\"");
  EXPECT_EQ(LastBoxText(), "[tree_exists_message]");
  EXPECT_EQ(database_->tree_list().Count(), 1u);
  for (int i = 0; i < 2; ++i) {
    desktop_.ChooseOpen(file);
    desktop_.Answer(Answer::Yes);
    EXPECT_TRUE(browser_->Click("action_import"));
    // The import says how many units came in, and the new tree is the selected one.
    EXPECT_EQ(LastBoxCaption(), "[imported_caption] \"Keep\"");
    EXPECT_EQ(LastBoxText(), "[imported_message] 1");
    EXPECT_EQ(state_.selected_tree_id, database_->tree_list()[database_->tree_list().Count() - 1].id);
  }
  ASSERT_EQ(database_->tree_list().Count(), 3u);
  EXPECT_EQ(database_->tree_list()[2].name, u"Keep");
  EXPECT_EQ(database_->tree_list()[2].unit_ids.Count(), 1u);
  // The open dialog starts in the samples folder, then where the last file came from.
  ASSERT_EQ(desktop_.open_folders().size(), 4u);
  EXPECT_EQ(desktop_.open_folders()[0], folder_ + "samples");
  EXPECT_EQ(desktop_.open_folders()[1], folder_ + "samples");
  EXPECT_EQ(desktop_.open_folders()[2] + "/", folder_);
  const std::string list = Page("treelist.htm");
  size_t rows = 0;
  for (size_t at = 0; (at = list.find("<tr>", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 3u);

  // A damaged file is refused with a box; nothing is added and the window stays.
  const std::string damaged = folder_ + "damaged.knw";
  program_.folder().Write("damaged.knw", std::string("\xFF\xFF\xFF\x7F", 4));
  desktop_.ChooseOpen(damaged);
  EXPECT_TRUE(browser_->Click("action_import"));
  EXPECT_EQ(desktop_.boxes().back().buttons, BoxButtons::Ok);
  EXPECT_TRUE(Contains(LastBoxText(), damaged));
  EXPECT_EQ(LastBoxText().rfind("[refused_invalid_file]", 0), 0u) << "in the user's language: " << LastBoxText();
  EXPECT_EQ(database_->tree_list().Count(), 3u);
  EXPECT_FALSE(browser_->closed());

  // An export over the store's own file is refused in the user's words; the store stays.
  const std::string store_file = folder_ + "knowledge/units/fs";
  const std::string before = DiskBytes(store_file);
  desktop_.ChooseSave(store_file);
  EXPECT_TRUE(browser_->Click("action_export"));
  EXPECT_EQ(LastBoxText().rfind("[refused_inside_store]", 0), 0u) << LastBoxText();
  EXPECT_EQ(DiskBytes(store_file), before);
  EXPECT_FALSE(browser_->closed());
}

// Every file of the knowledge store with its bytes.
std::map<std::string, std::string> StoreBytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "knowledge")) {
    if (entry.is_regular_file()) ReadFileBytes(entry.path().string(), size_t{1} << 30, files[entry.path().string()]);
  }
  return files;
}

TEST_F(PagesTest, ImportsATableAfterItsPreviewAndExportsTreesAsTables) {
  Open(PageMode::KnowledgeManager);
  const std::string table = folder_ + "words.csv";
  program_.folder().Write("words.csv", "cat,Katze\n<dog>,Hund,1\ncat,Katze\n");
  const auto before = StoreBytes(folder_);
  // The preview's words as the English language file has them.
  const decks::PreviewTexts english;
  for (const PreviewTextKey& k : PreviewTextKeys()) texts_.SetNarrow(k.key, english.*k.text);

  desktop_.ChooseOpen(table);
  desktop_.Answer(Answer::Cancel);
  EXPECT_TRUE(browser_->Click("action_import"));
  EXPECT_EQ(desktop_.boxes().back().buttons, BoxButtons::OkCancel);
  EXPECT_EQ(LastBoxText(),
            "Tree \"words\": 2 units\n  cat | Katze | 3\n  <dog> | Hund | 1\n"
            "Text encoding: UTF-8\nFirst row imported as a unit: cat | Katze\nDropped: 1 duplicate\n\n"
            "[import_preview_question]");
  EXPECT_EQ(StoreBytes(folder_), before) << "a cancelled preview writes nothing";

  // A table the reader refuses, and a long read the user cancels, leave the store as it was.
  program_.folder().Write("broken.csv", "a,\"b\n");
  desktop_.ChooseOpen(folder_ + "broken.csv");
  EXPECT_TRUE(browser_->Click("action_import"));
  EXPECT_EQ(desktop_.boxes().back().buttons, BoxButtons::Ok);
  EXPECT_TRUE(Contains(LastBoxText(), "Malformed quoting")) << LastBoxText();
  std::string rows;
  for (int i = 0; i < 5000; ++i) rows += "q" + std::to_string(i) + ",a\n";
  program_.folder().Write("long.csv", rows);
  const size_t boxes = desktop_.boxes().size();
  desktop_.CancelProgress();
  desktop_.ChooseOpen(folder_ + "long.csv");
  EXPECT_TRUE(browser_->Click("action_import"));
  EXPECT_EQ(desktop_.boxes().size(), boxes) << "a cancel needs no box";
  EXPECT_GT(desktop_.progress_reports(), 0);
  EXPECT_FALSE(desktop_.progress_open());
  EXPECT_EQ(StoreBytes(folder_), before);

  desktop_.ChooseOpen(table);
  desktop_.Answer(Answer::Ok);
  EXPECT_TRUE(browser_->Click("action_import"));
  ASSERT_EQ(database_->tree_list().Count(), 1u);
  const KnowledgeTree& tree = database_->tree_list()[0];
  EXPECT_EQ(tree.name, u"words");
  EXPECT_EQ(tree.unit_ids.Count(), 2u);
  EXPECT_TRUE(Contains(Page("treelist.htm"), "words"));

  for (const char* name : {"out.csv", "out.TSV"}) {
    desktop_.ChooseSave(folder_ + name);
    EXPECT_TRUE(browser_->Click("action_export"));
  }
  EXPECT_EQ(program_.folder().Read("out.csv"), "cat,Katze,3\n<dog>,Hund,1\n");
  EXPECT_EQ(program_.folder().Read("out.TSV"), "cat\tKatze\t3\n<dog>\tHund\t1\n");
}

// Where the reader had to decide (a header row, markup, which languages ask and answer), the
// preview offers the decision; changing it reads the file again and shows the result before
// anything is written, and OK writes what the preview last showed.
TEST_F(PagesTest, ImportPreviewOffersWhatTheReaderDecided) {
  Open(PageMode::KnowledgeManager);
  const decks::PreviewTexts english;
  for (const PreviewTextKey& k : PreviewTextKeys()) texts_.SetNarrow(k.key, english.*k.text);
  program_.folder().Write("header.csv", "Question,Answer\ncat,Katze\n");
  program_.folder().Write(
      "three.kvtml",
      "<?xml version=\"1.0\"?><kvtml version=\"2.0\"><identifiers><identifier id=\"0\"><name>English</name>"
      "</identifier><identifier id=\"1\"><name>German</name></identifier><identifier id=\"2\"><name>French"
      "</name></identifier></identifiers><entries><entry id=\"0\"><translation id=\"0\"><text>one</text>"
      "</translation><translation id=\"1\"><text>eins</text></translation><translation id=\"2\"><text>un"
      "</text></translation></entry><entry id=\"1\"><translation id=\"2\"><text>deux</text></translation>"
      "</entry></entries></kvtml>");
  struct Case {
    const char* file;
    std::vector<std::string> labels;             // the options offered
    std::vector<size_t> values;                  // as the reader decided them
    std::pair<size_t, size_t> change;            // what the user sets
    const char* preview_after;                   // a line the changed preview holds
    // What OK writes; a vocabulary file's other languages follow the answer.
    std::vector<std::pair<std::u16string, std::u16string>> units;
  } cases[] = {
      {"header.csv", {"[import_option_header]", "[import_option_html]"}, {1, 0}, {0, 0},
       "First row imported as a unit, although it looks like a header: Question | Answer",
       {{u"Question", u"Answer"}, {u"cat", u"Katze"}}},
      {"three.kvtml", {"[import_option_asking]", "[import_option_answering]"}, {0, 1}, {0, 2},
       "asking 3, answering 2", {{u"un", u"eins\none"}, {u"deux", u""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const size_t trees = database_->tree_list().Count();
    desktop_.ChooseOpen(folder_ + c.file);
    desktop_.SetOption(c.change.first, c.change.second);
    desktop_.Answer(Answer::Ok);
    EXPECT_TRUE(browser_->Click("action_import"));
    const auto& box = desktop_.boxes()[desktop_.boxes().size() - 2];  // before the "imported" box
    ASSERT_EQ(box.options.size(), c.labels.size());
    for (size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(box.options[i].label, c.labels[i]);
      EXPECT_EQ(box.options[i].value, c.values[i]) << i;
    }
    EXPECT_TRUE(Contains(box.text, c.preview_after)) << box.text;
    ASSERT_EQ(database_->tree_list().Count(), trees + 1);
    const std::vector<KnowledgeUnit> units = database_->TreeUnits(static_cast<uint32_t>(trees));
    ASSERT_EQ(units.size(), c.units.size());
    for (size_t i = 0; i < c.units.size(); ++i) {
      EXPECT_EQ(units[i].name, c.units[i].first);
      EXPECT_EQ(units[i].description, c.units[i].second);
    }
  }
}

TEST_F(PagesTest, StartTeachingAndItsRefusals) {
  int32_t empty = StoreTree(u"Empty", {});
  int32_t full = StoreTree(u"Full \"1\"", {u"u"});
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_start"));  // the first tree has no unit
  EXPECT_EQ(LastBoxCaption(), "[empty_tree_caption]");
  EXPECT_EQ(LastBoxText(), "[empty_tree_message]");
  EXPECT_EQ(state_.selected_tree_id, empty);

  EXPECT_TRUE(browser_->Click("super_id" + std::to_string(full)));
  desktop_.Answer(Answer::No);
  EXPECT_TRUE(browser_->Click("action_start"));
  EXPECT_EQ(LastBoxCaption(), "[should_execute_caption] \"Full \"1\"\"");
  EXPECT_EQ(LastBoxText(), "[should_execute_message]");
  EXPECT_FALSE(browser_->closed());
  EXPECT_FALSE(flags_->education_running());
  EXPECT_FALSE(database_->worker_running());
  EXPECT_FALSE(session_->AnotherWindowFollows(false));

  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("action_start"));
  EXPECT_TRUE(browser_->closed());
  EXPECT_TRUE(flags_->education_running());
  // The first question follows at once, in the manager's web engine.
  EXPECT_TRUE(session_->AnotherWindowFollows(false));
  EXPECT_EQ(database_->current_tree(), static_cast<int32_t>(database_->tree_list().IndexOf(full)));
  EXPECT_EQ(database_->teaching_state()->study_list.Count(), 3u);
}

// The manager opened while a tree is taught: it names the tree with Stop beside it, lets the user
// work on any tree, and stops only on Yes, staying open. Removing the taught tree stops studying.
TEST_F(PagesTest, ManagerWhileStudyingNamesTheTreeAndOffersStop) {
  const int32_t other = StoreTree(u"Other", {u"x"});
  const int32_t taught = StoreTree(u"Taught <b>", {u"u", u"v"});
  database_->SelectTree(taught);
  database_->StartTeaching();
  flags_->set_education_running(true);

  Open(PageMode::KnowledgeManager);
  // Its view is kept on closing only for a question announced meanwhile.
  EXPECT_FALSE(session_->AnotherWindowFollows(false));
  EXPECT_TRUE(session_->AnotherWindowFollows(true));
  const std::string shown = Page("treemanager.htm");
  EXPECT_EQ(shown.find("class=\"studying\" hidden"), std::string::npos);
  EXPECT_NE(shown.find("<b>Taught &lt;b&gt;</b>"), std::string::npos) << shown;
  EXPECT_TRUE(browser_->Click("super_id" + std::to_string(other)));
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  EXPECT_TRUE(browser_->Click("action_back"));

  desktop_.Answer(Answer::No);
  EXPECT_TRUE(browser_->Click("stop_teaching"));
  EXPECT_EQ(LastBoxCaption(), "[stop_eduction]");
  EXPECT_TRUE(flags_->education_running());
  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("stop_teaching"));
  EXPECT_FALSE(browser_->closed());
  EXPECT_FALSE(flags_->education_running());
  EXPECT_EQ(database_->taught_tree_id(), -1);
  EXPECT_NE(Page("treemanager.htm").find("class=\"studying\" hidden"), std::string::npos);
  EXPECT_FALSE(session_->AnotherWindowFollows(true)) << "a view kept after studying stopped";

  database_->SelectTree(taught);
  database_->StartTeaching();
  flags_->set_education_running(true);
  EXPECT_TRUE(browser_->Click("super_id" + std::to_string(taught)));
  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("action_remove_tree"));
  EXPECT_FALSE(flags_->education_running());
  EXPECT_EQ(database_->teaching_state()->study_list.Count(), 0u);
  EXPECT_FALSE(session_->AnotherWindowFollows(true));
}

TEST_F(PagesTest, HelpActionsStartTheViewerWithTheirTopic) {
  StoreTree(u"T", {u"u"});
  language_ = "French";
  testing::WriteTestSkin(folder_, "French");
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_help"));
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  browser_->Go(folder_ + "temp/action_help_editing");
  EXPECT_TRUE(browser_->Click("action_edit_unit"));
  EXPECT_TRUE(browser_->Click("action_help_editing_unit"));
  ASSERT_EQ(desktop_.starts().size(), 3u);
  const std::vector<std::string> topics = {"4", "4", "5"};
  for (size_t i = 0; i < topics.size(); ++i) {
    EXPECT_EQ(desktop_.starts()[i].program, folder_ + "PagrinBrowser");
    EXPECT_EQ(desktop_.starts()[i].arguments,
              (std::vector<std::string>{"help/Help_French.htm", "NULL", topics[i], "800", "750"}));
  }
}

class QuestionTest : public PagesTest {
 protected:
  void SetUp() override {
    tree_ = StoreTree(u"Q", {u"&lt;b&gt; &quot;bold&quot;", u"other"}, 2);
    database_->SelectTree(tree_);
    database_->StartTeaching();
    flags_->set_education_running(true);
    unit_ = database_->unit_list()[0].id;
    flags_->set_current_unit_id(unit_);
    Open(PageMode::Question);
  }
  int32_t tree_ = 0;
  int32_t unit_ = 0;
};

TEST_F(QuestionTest, PageShowsTheUnitAsStored) {
  EXPECT_TRUE(browser_->topmost());
  EXPECT_EQ(browser_->width(), 400u);
  EXPECT_EQ(browser_->height(), 300u);
  EXPECT_TRUE(Contains(Page("question.htm"),
                       "<h1>&lt;b&gt; &quot;bold&quot;</h1><div>about &lt;b&gt; &quot;bold&quot;</div>"));
  EXPECT_TRUE(Contains(browser_->Html("PAGE"), "action_yes_question"));
}

// A typo seen in a question is fixed in the same window, and the same question comes back with
// the fix and its answer keys; an answer given before the edit stays the only one.
TEST_F(QuestionTest, EditFromTheQuestionComesBackToIt) {
  const struct {
    const char* leave;  // how the editor is left
    const std::map<std::string, std::string> typed;
    std::optional<Answer> box;
    const char* name_after;
  } cases[] = {
      {"save_unit", {{"name", "fixed"}}, std::nullopt, "fixed"},
      {"action_back_unit", {}, std::nullopt, "fixed"},
      {"save_unit", {{"name", "typed"}, {"then", "action_quit"}}, Answer::No, "fixed"},
      {"save_unit", {{"name", "again"}, {"then", "action_quit"}}, Answer::Yes, "again"},
      {"action_quit", {}, std::nullopt, "again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leave);
    ASSERT_TRUE(browser_->Click("action_edit_question"));
    EXPECT_TRUE(browser_->HasFrame("MAIN")) << "the unit's editor in the question window";
    EXPECT_TRUE(Contains(browser_->Html("MAIN"), "save_unit"));
    if (c.box) desktop_.Answer(*c.box);
    if (std::string(c.leave) == "save_unit") EXPECT_TRUE(browser_->Submit("save_unit", c.typed));
    else if (std::string(c.leave) == "action_quit") EXPECT_TRUE(browser_->Go(folder_ + "temp/action_quit", "MAIN"));
    else EXPECT_TRUE(browser_->Click(c.leave));
    EXPECT_EQ(desktop_.unanswered(), 0u);
    EXPECT_FALSE(browser_->closed());
    EXPECT_EQ(ToNarrow(database_->unit_list().ById(unit_).name), c.name_after);
    EXPECT_TRUE(Contains(browser_->Html("PAGE"), "action_yes_question")) << "back on the question";
    EXPECT_TRUE(Contains(Page("question.htm"), std::string("<h1>") + c.name_after + "</h1>"));
    EXPECT_TRUE(flags_->education_running());
    EXPECT_EQ(flags_->current_unit_id(), unit_);
  }
  // Answered first, edited after: the window closes when the editor does, the answer counted once.
  confirm_answers_ = false;
  Open(PageMode::Question);
  const int32_t before = database_->unit_list().ById(unit_).remaining;
  ASSERT_TRUE(browser_->Click("action_yes_question"));
  ASSERT_TRUE(browser_->Click("action_edit_question"));
  EXPECT_TRUE(browser_->Submit("save_unit", {{"description", "better answer"}}));
  EXPECT_TRUE(browser_->closed());
  EXPECT_EQ(database_->unit_list().ById(unit_).remaining, before - 1);
  EXPECT_EQ(database_->unit_list().ById(unit_).description, u"better answer");
  EXPECT_EQ(session_answers_.Total().right, 1);
}

TEST_F(QuestionTest, AnswersAreRecordedOnlyAfterYes) {
  const struct {
    const char* action;
    const char* caption;
    int32_t remaining_after_yes;
    // A confirmed "didn't know" keeps the window to show the answer that was missed.
    bool closes;
  } cases[] = {{"action_yes_question", "[need_to_say_yes_caption]", 1, true},
               {"action_no_question", "[need_to_say_no_caption]", 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    database_->ResetUnits();
    Open(PageMode::Question);
    desktop_.Answer(Answer::No);
    EXPECT_TRUE(browser_->Click(c.action));
    EXPECT_EQ(LastBoxCaption(), c.caption);
    EXPECT_EQ(database_->unit_list().ById(unit_).remaining, 2);
    EXPECT_FALSE(browser_->closed());
    desktop_.Answer(Answer::Yes);
    EXPECT_TRUE(browser_->Click(c.action));
    EXPECT_EQ(database_->unit_list().ById(unit_).remaining, c.remaining_after_yes);
    EXPECT_EQ(browser_->closed(), c.closes);
  }
  EXPECT_TRUE(flags_->education_running());
}

// After a confirmed "didn't know" only the page frame is rebuilt: it opens with the answer in
// view and the Undo that one key offers, and nothing answers twice before Undo.
TEST_F(QuestionTest, AConfirmedMissShowsTheAnswerAndCanBeUndone) {
  const std::string units = folder_ + "knowledge/units/fs";
  const std::string units_before = DiskBytes(units);
  const size_t boxes_before = desktop_.boxes().size();
  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("action_no_question"));
  EXPECT_FALSE(browser_->closed());
  const std::string page = browser_->Html("PAGE");
  EXPECT_TRUE(Contains(page, "data-answers=\"confirm given-no\""));
  EXPECT_TRUE(Contains(page, "about &lt;b&gt;"));
  EXPECT_EQ(session_answers_.Total().wrong, 1);

  EXPECT_TRUE(browser_->Click("action_yes_question"));
  EXPECT_TRUE(browser_->Click("action_no_question"));
  EXPECT_EQ(desktop_.boxes().size(), boxes_before + 1);
  EXPECT_EQ(database_->unit_list().ById(unit_).remaining, 3);

  EXPECT_TRUE(browser_->Click("action_undo_question"));
  EXPECT_EQ(DiskBytes(units), units_before);
  EXPECT_EQ(session_answers_.Total().wrong, 0);
  // Undone, the question is open to an answer again, confirmed as before.
  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("action_yes_question"));
  EXPECT_EQ(desktop_.boxes().size(), boxes_before + 2);
  EXPECT_EQ(database_->unit_list().ById(unit_).remaining, 1);
  EXPECT_TRUE(browser_->closed());
}

// Without confirmation one key records the answer and the window stays for its Undo, which puts
// the store's bytes, the teaching lists and the session's count back exactly as they were.
TEST_F(QuestionTest, OneKeyAnswersAreRecordedAtOnceAndUndoneExactly) {
  const struct {
    const char* action;
    int32_t remaining;
    StudySession::Tally tally;
  } cases[] = {{"action_yes_question", 1, {1, 0}}, {"action_no_question", 3, {0, 1}}};
  const std::string trees = folder_ + "knowledge/trees/fs";
  const std::string units = folder_ + "knowledge/units/fs";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    confirm_answers_ = false;
    Open(PageMode::Question);
    EXPECT_TRUE(Contains(Page("question.htm"), "data-answers=\"one-key\""));
    const std::string trees_before = DiskBytes(trees);
    const std::string units_before = DiskBytes(units);
    const VectorXP<int32_t> study_before = database_->teaching_state()->study_list;
    const VectorXP<int32_t> review_before = database_->teaching_state()->review_list;
    const double percent_before = Tree(tree_).remaining_percent;
    // The tray's toggle changes the next question, not this one.
    confirm_answers_ = true;

    EXPECT_TRUE(browser_->Click(c.action));
    EXPECT_TRUE(desktop_.boxes().empty());
    EXPECT_FALSE(browser_->closed());
    EXPECT_EQ(database_->unit_list().ById(unit_).remaining, c.remaining);
    EXPECT_NE(DiskBytes(units), units_before);
    // A second key is not a second answer.
    EXPECT_TRUE(browser_->Click("action_yes_question"));
    EXPECT_TRUE(browser_->Click("action_no_question"));
    EXPECT_EQ(database_->unit_list().ById(unit_).remaining, c.remaining);
    EXPECT_EQ(session_answers_.Of(unit_).right, c.tally.right);
    EXPECT_EQ(session_answers_.Of(unit_).wrong, c.tally.wrong);

    EXPECT_TRUE(browser_->Click("action_undo_question"));
    EXPECT_EQ(DiskBytes(trees), trees_before);
    EXPECT_EQ(DiskBytes(units), units_before);
    EXPECT_TRUE(database_->teaching_state()->study_list == study_before);
    EXPECT_TRUE(database_->teaching_state()->review_list == review_before);
    EXPECT_EQ(Tree(tree_).remaining_percent, percent_before);
    EXPECT_EQ(session_answers_.Total().right + session_answers_.Total().wrong, 0);
    // Undone twice is undone once; the question can then be answered again.
    EXPECT_TRUE(browser_->Click("action_undo_question"));
    EXPECT_EQ(DiskBytes(units), units_before);
    EXPECT_TRUE(browser_->Click(c.action));
    EXPECT_EQ(database_->unit_list().ById(unit_).remaining, c.remaining);
    EXPECT_TRUE(desktop_.boxes().empty());
    EXPECT_TRUE(browser_->Click("action_quit"));
    EXPECT_TRUE(browser_->closed());
    database_->ResetUnits();
    session_answers_.Start();
  }
  EXPECT_TRUE(flags_->education_running());
}

TEST_F(QuestionTest, ConfirmedPagesHaveNothingToUndoAndShowTheProgressCorner) {
  EXPECT_TRUE(Contains(Page("question.htm"), "data-answers=\"confirm\""));
  EXPECT_TRUE(Contains(Page("question.htm"),
                       "<p id=\"corner\">Q \xC2\xB7 [progress_learned] \xC2\xB7 [progress_next_after]</p>"));
  const std::string units_before = DiskBytes(folder_ + "knowledge/units/fs");
  EXPECT_TRUE(browser_->Click("action_undo_question"));
  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("action_yes_question"));
  EXPECT_EQ(session_answers_.Total().right, 1);
  Open(PageMode::Question);
  EXPECT_TRUE(browser_->Click("action_undo_question"));
  EXPECT_EQ(database_->unit_list().ById(unit_).remaining, 1);
  EXPECT_NE(DiskBytes(folder_ + "knowledge/units/fs"), units_before);
  EXPECT_EQ(session_answers_.Total().right, 1);
}

TEST_F(QuestionTest, StopTeachingAsksFirst) {
  desktop_.Answer(Answer::No);
  EXPECT_TRUE(browser_->Click("stop_teaching"));
  EXPECT_EQ(LastBoxCaption(), "[stop_eduction]");
  EXPECT_EQ(LastBoxText(), "[stop_education_message]");
  EXPECT_FALSE(browser_->closed());
  EXPECT_TRUE(flags_->education_running());
  desktop_.Answer(Answer::Yes);
  EXPECT_TRUE(browser_->Click("stop_teaching"));
  EXPECT_TRUE(browser_->closed());
  EXPECT_FALSE(flags_->education_running());
  EXPECT_EQ(flags_->current_unit_id(), -1);
  EXPECT_EQ(database_->teaching_state()->study_list.Count(), 0u);
}

TEST_F(QuestionTest, AskLaterHoldsTeachingBackAndRecordsNothing) {
  EXPECT_TRUE(session_->AnotherWindowFollows(false));
  int held = 0;
  ask_later_ = [&] {
    ++held;
    flags_->set_quiet(true);
  };
  Open(PageMode::Question);
  EXPECT_TRUE(browser_->Click("action_later_question"));
  EXPECT_EQ(held, 1);
  EXPECT_TRUE(browser_->closed());
  // No question comes soon: the window keeps no web engine warm for one.
  EXPECT_FALSE(session_->AnotherWindowFollows(false));
  EXPECT_TRUE(desktop_.boxes().empty());
  EXPECT_EQ(database_->unit_list().ById(unit_).remaining, 2);
  EXPECT_TRUE(flags_->education_running());
  EXPECT_EQ(database_->teaching_state()->study_list.Count(), 4u);
}

TEST_F(QuestionTest, HelpQuitAndDrag) {
  EXPECT_TRUE(browser_->Click("action_help_question"));
  ASSERT_EQ(desktop_.starts().size(), 1u);
  EXPECT_EQ(desktop_.starts()[0].arguments[2], "6");
  EXPECT_TRUE(browser_->Click("action_index-0"));
  EXPECT_EQ(browser_->drags(), 1);
  EXPECT_FALSE(browser_->closed());
  EXPECT_TRUE(browser_->Click("action_quit"));
  EXPECT_TRUE(browser_->closed());
  EXPECT_EQ(database_->unit_list().ById(unit_).remaining, 2);
}

TEST_F(PagesTest, NavigationRules) {
  int32_t first = StoreTree(u"One", {u"u"});
  int32_t second = StoreTree(u"Two", {u"v"});
  Open(PageMode::KnowledgeManager);
  const std::string temp = folder_ + "temp/";
  // Source pages load once per build; the next full build lets them through once more.
  EXPECT_TRUE(browser_->Go(temp + "source.htm", "SRC"));
  EXPECT_TRUE(browser_->Go(temp + "sourceint.htm", "SRCINT"));
  EXPECT_FALSE(browser_->Go(temp + "preview.htm", "TREEPREVIEW"));
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  EXPECT_EQ(browser_->Path("SRC"), temp + "source.htm");
  EXPECT_EQ(browser_->Path("SRCINT2"), temp + "sourceint2.htm");
  EXPECT_TRUE(browser_->Go(temp + "source.htm", "SRC"));
  EXPECT_TRUE(browser_->Go(temp + "sourceint2.htm", "SRCINT2"));
  // A partial rebuild lets its frame's source page through once more.
  EXPECT_TRUE(browser_->Click("sort_units"));
  EXPECT_EQ(browser_->Path("SRCINT2"), temp + "sourceint2.htm");
  EXPECT_TRUE(browser_->Go(temp + "sourceint2.htm", "SRCINT2"));
  EXPECT_TRUE(browser_->Click("action_back"));
  // A tree link carries the id after "super_id"; only the first of several ids counts.
  EXPECT_TRUE(browser_->Go(temp + "super_id" + std::to_string(second) + "&" + std::to_string(first)));
  EXPECT_EQ(state_.selected_tree_id, second);
  // The action is the text after the last backslash: a folder named like one is no action.
  EXPECT_FALSE(browser_->Go(temp + "action_quit/x.htm"));
  EXPECT_FALSE(browser_->closed());
  // A keyword in a folder name is not read as ids.
  std::filesystem::create_directories(folder_ + "super_id/");
  EXPECT_FALSE(browser_->Go(folder_ + "super_id/page.htm"));
  // A malformed id is logged and fails; nothing is selected.
  EXPECT_THROW(browser_->Go(temp + "super_id7x"), ErrorMessage);
  EXPECT_EQ(state_.selected_tree_id, second);
  EXPECT_TRUE(Contains(program_.Log(), "Error ID"));
}

TEST_F(PagesTest, NoStoredOrImportedTextBecomesMarkup) {
  // Texts that reached the store without the form's escaping (an imported file, an old store).
  int32_t raw = StoreTree(u"<script>alert(1)</script>", {u"<!--%name%--> \" onmouseover=\"x"});
  KnowledgeTree tree = Tree(raw);
  tree.description = u"</textarea><b>desc</b>";
  database_->tree_list().Update(tree);
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  EXPECT_TRUE(browser_->Click("action_edit_unit"));
  for (const char* file : {"treelist.htm", "preview.htm", "editing.htm", "unitslist.htm",
                           "preview_ed.htm", "unitmanager.htm"}) {
    SCOPED_TRACE(file);
    const std::string page = Page(file);
    EXPECT_FALSE(Contains(page, "<script>alert"));
    EXPECT_FALSE(Contains(page, "<b>desc"));
    EXPECT_FALSE(Contains(page, "\" onmouseover"));
    EXPECT_FALSE(Contains(page, "<!--%name"));
  }
  // And what the user types is escaped before it is stored.
  EXPECT_TRUE(browser_->Submit("save_unit", {{"name", "<img src=x onerror=alert(1)>"}}));
  EXPECT_EQ(database_->unit_list()[0].name, u"&lt;img src=x onerror=alert(1)&gt;");
}

// What a user types comes back exactly: in every form, list and preview, in box titles, in the
// offered file name, through an export and an import, and on the question page; and it never
// turns into markup on the way.
TEST_F(PagesTest, TypedTextsGoEverywhereUnchangedAndInert) {
  std::string long_text;
  while (long_text.size() < 5000) long_text += "ab&<\"'/\\ ";
  long_text.resize(5000);
  const std::string cases[] = {
      "<b>Hostile</b> \"quoted\"",
      "&lt;i&gt; and &nbsp; &amp;amp; &#39; &#x41;",
      "A & B / C \\ D 'single' &",
      "bell\x07 esc\x1b tab\t one\x01",
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xE2\x80\x8Fmixed",
      long_text,
  };
  auto form_field = [&](const std::string& action, const std::string& field) {
    for (const ScriptedBrowser::Form& form : browser_->Forms()) {
      if (form.action_path.size() < action.size() ||
          form.action_path.compare(form.action_path.size() - action.size(), action.size(), action) != 0)
        continue;
      for (const auto& [name, value] : form.fields)
        if (name == field) return value;
    }
    return std::string("<no field " + field + ">");
  };
  auto shown_on = [&](const std::string& file, std::string text, bool nbsp) {
    if (nbsp) {
      for (size_t at; (at = text.find(' ')) != std::string::npos;) text.replace(at, 1, "\xC2\xA0");
    }
    return Contains(testing::EntityDecoded(Page(file)), text);
  };
  for (const std::string& typed : cases) {
    SCOPED_TRACE(typed.substr(0, 60));
    desktop_.Forget();
    Open(PageMode::KnowledgeManager);
    ASSERT_TRUE(browser_->Click("action_add_tree"));
    ASSERT_TRUE(browser_->Submit("save_tree", {{"name", typed}, {"description", typed}}));
    ASSERT_EQ(database_->tree_list().Count(), 1u);
    const int32_t id = database_->tree_list()[0].id;
    EXPECT_EQ(ToNarrow(html::Shown(Tree(id).name)), typed);
    EXPECT_TRUE(shown_on("treelist.htm", typed, true));
    EXPECT_TRUE(shown_on("preview.htm", typed, false));

    ASSERT_TRUE(browser_->Click("action_edit_tree"));
    EXPECT_EQ(form_field("save_tree", "name"), typed);
    EXPECT_EQ(form_field("save_tree", "description"), typed);
    // Saving it again unchanged changes nothing.
    const std::u16string stored = Tree(id).name;
    ASSERT_TRUE(browser_->Submit("save_tree"));
    EXPECT_EQ(Tree(id).name, stored);
    EXPECT_EQ(Tree(id).description, stored);

    ASSERT_TRUE(browser_->Click("action_edit_tree"));
    ASSERT_TRUE(browser_->Click("action_add_unit"));
    ASSERT_TRUE(browser_->Submit("save_unit", {{"name", typed}, {"description", typed}}));
    EXPECT_TRUE(shown_on("unitslist.htm", typed, true));
    EXPECT_TRUE(shown_on("preview_ed.htm", typed, false));
    desktop_.Answer(Answer::No);
    ASSERT_TRUE(browser_->Click("action_remove_unit"));
    EXPECT_EQ(LastBoxCaption(), "[remove_unit_caption] \"" + typed + "\"");
    ASSERT_TRUE(browser_->Click("action_edit_unit"));
    EXPECT_EQ(form_field("save_unit", "name"), typed);
    EXPECT_EQ(form_field("save_unit", "description"), typed);
    ASSERT_TRUE(browser_->Click("action_back_unit"));
    ASSERT_TRUE(browser_->Click("action_back"));

    for (const char* page : {"treelist.htm", "preview.htm", "editing.htm", "unitslist.htm",
                             "preview_ed.htm", "unitmanager.htm"}) {
      EXPECT_FALSE(Contains(Page(page), "<b>Hostile")) << page;
      EXPECT_FALSE(Contains(Page(page), "<i>")) << page;
    }

    desktop_.Answer(Answer::No);
    ASSERT_TRUE(browser_->Click("action_start"));
    EXPECT_EQ(LastBoxCaption(), "[should_execute_caption] \"" + typed + "\"");
    desktop_.Answer(Answer::No);
    ASSERT_TRUE(browser_->Click("action_remove_tree"));
    EXPECT_EQ(LastBoxCaption(), "[sure_to_remove_tree_caption] \"" + typed + "\"");

    // The offered file name keeps every character a file name can hold, within its length.
    const std::string exported = folder_ + "exported.knw";
    desktop_.ChooseSave(exported);
    ASSERT_TRUE(browser_->Click("action_export"));
    EXPECT_EQ(desktop_.save_suggestions().back(), typed);
    std::string file_name = typed;
    for (char& c : file_name)
      if (c == '/') c = '_';
    const std::string offered = TreeFileName(typed);
    if (file_name.size() + 4 <= 255) {
      EXPECT_EQ(offered, file_name + ".knw");
    } else {
      EXPECT_EQ(offered.size(), 255u);
      EXPECT_EQ(offered, file_name.substr(0, 251) + ".knw");
    }
    desktop_.ChooseOpen(exported);
    desktop_.Answer(Answer::Yes);  // a tree of that name is there
    ASSERT_TRUE(browser_->Click("action_import"));
    EXPECT_EQ(desktop_.boxes()[desktop_.boxes().size() - 2].caption,
              "[tree_exists_caption] \"" + typed + "\"");
    EXPECT_EQ(LastBoxCaption(), "[imported_caption] \"" + typed + "\"");
    ASSERT_EQ(database_->tree_list().Count(), 2u);
    EXPECT_EQ(ToNarrow(html::Shown(database_->tree_list()[1].name)), typed);
    EXPECT_EQ(ToNarrow(html::Shown(database_->tree_list()[1].description)), typed);

    database_->DeleteTree(database_->tree_list()[1].id);
    database_->SelectTree(id);
    database_->StartTeaching();
    flags_->set_education_running(true);
    flags_->set_current_unit_id(database_->unit_list()[0].id);
    Open(PageMode::Question);
    EXPECT_TRUE(shown_on("question.htm", typed, false));
    EXPECT_FALSE(Contains(Page("question.htm"), "<b>Hostile"));
    database_->StopTeaching();
    flags_->set_education_running(false);
    database_->DeleteTree(id);
  }
}

// Texts stored before '&' was escaped show as they always did; newer ones exactly as typed.
TEST(PageText, ShownDecodesOldAndNewStoredTexts) {
  const struct {
    std::u16string stored;
    std::u16string shown;
  } cases[] = {
      {u"A & B", u"A & B"},                              // an old bare '&'
      {u"&lt;i&gt; and &nbsp;x", u"<i> and \u00A0x"},    // old typed entities, as pages showed them
      {u"&amp;lt;i&amp;gt;", u"&lt;i&gt;"},              // the same text saved now
      {u"&#65;&#x42;&#X43;", u"ABC"},
      {u"&#0; &#xD800; &#1114112; &#; &#x; &bogus; &amp", u"&#0; &#xD800; &#1114112; &#; &#x; &bogus; &amp"},
      {u"&#128512;", u"\U0001F600"},
      {u"x&amp;&amp;y", u"x&&y"},
      {std::u16string(u"a\0b", 3), u"ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToNarrow(c.stored));
    EXPECT_EQ(html::Shown(c.stored), c.shown);
  }
  for (const std::u16string typed : {u"&lt;", u"a&b", u"<\"'>", u"&#65;", u"&&amp;;"}) {
    EXPECT_EQ(html::Shown(html::ForStore(typed)), typed) << ToNarrow(typed);
  }
}

// After a save the tree or unit the user worked on is still the selected one, so the next action
// acts on it; and "New unit" keeps an unsaved edit of the tree's form.
TEST_F(PagesTest, TheTreeAndUnitWorkedOnStaySelected) {
  StoreTree(u"A", {u"a1"});
  const int32_t b = StoreTree(u"B", {u"b1"});
  Open(PageMode::KnowledgeManager);
  ASSERT_TRUE(browser_->Click("super_id" + std::to_string(b)));
  ASSERT_TRUE(browser_->Click("action_edit_tree"));
  ASSERT_TRUE(browser_->Submit("save_tree", {{"name", "B2"}}));
  EXPECT_EQ(state_.selected_tree_id, b);
  EXPECT_TRUE(Contains(Page("treelist.htm"), "CHECKED><a href=\"super_id" + std::to_string(b)));
  desktop_.Answer(Answer::No);
  ASSERT_TRUE(browser_->Click("action_start"));
  EXPECT_EQ(LastBoxCaption(), "[should_execute_caption] \"B2\"");

  ASSERT_TRUE(browser_->Click("action_add_tree"));
  ASSERT_TRUE(browser_->Submit("save_tree", {{"name", "C"}}));
  const int32_t c = database_->tree_list()[2].id;
  EXPECT_EQ(state_.selected_tree_id, c);

  ASSERT_TRUE(browser_->Click("action_edit_tree"));
  ASSERT_TRUE(browser_->Submit("save_tree", {{"name", "C renamed"}, {"then", "add_unit"}}));
  EXPECT_EQ(Tree(c).name, u"C renamed");
  EXPECT_EQ(browser_->width(), 500u);  // the unit page
  ASSERT_TRUE(browser_->Submit("save_unit", {{"name", "u1"}}));
  EXPECT_EQ(Tree(c).name, u"C renamed");
  ASSERT_TRUE(browser_->Click("action_add_unit"));
  ASSERT_TRUE(browser_->Submit("save_unit", {{"name", "u2"}}));
  const int32_t u2 = database_->unit_list()[1].id;
  EXPECT_EQ(state_.selected_unit_id, u2);
  EXPECT_TRUE(Contains(Page("unitslist.htm"), "CHECKED><a href=\"internal_id" + std::to_string(u2)));
  desktop_.Answer(Answer::No);
  ASSERT_TRUE(browser_->Click("action_remove_unit"));
  EXPECT_EQ(LastBoxCaption(), "[remove_unit_caption] \"u2\"");
  desktop_.Answer(Answer::No);
  ASSERT_TRUE(browser_->Click("action_reset_unit"));
  EXPECT_EQ(LastBoxCaption(), "[reset_tree_caption] \"C renamed\"");
}

// After Remove the selection moves to the row that took the removed unit's place, or to the one
// above when the last row went; the list does not jump back to its first unit.
TEST_F(PagesTest, RemovingAUnitSelectsItsNeighbour) {
  const int32_t tree = StoreTree(u"T", {u"u1", u"u2", u"u3", u"u4"});
  Open(PageMode::KnowledgeManager);
  ASSERT_TRUE(browser_->Click("super_id" + std::to_string(tree)));
  ASSERT_TRUE(browser_->Click("action_edit_tree"));
  auto id_of = [&](const std::u16string& name) {
    for (uint32_t i = 0; i < database_->unit_list().Count(); ++i)
      if (database_->unit_list()[i].name == name) return database_->unit_list()[i].id;
    return -1;
  };
  const struct {
    const char16_t* removed;
    const char16_t* selected;
  } cases[] = {{u"u2", u"u3"}, {u"u4", u"u3"}, {u"u1", u"u3"}, {u"u3", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ToNarrow(c.removed));
    const int32_t removed = id_of(c.removed);
    ASSERT_TRUE(browser_->Click("internal_id" + std::to_string(removed)));
    desktop_.Answer(Answer::Yes);
    ASSERT_TRUE(browser_->Click("action_remove_unit"));
    EXPECT_EQ(id_of(c.removed), -1);
    if (c.selected == nullptr) continue;
    EXPECT_EQ(state_.selected_unit_id, id_of(c.selected));
    EXPECT_TRUE(Contains(Page("unitslist.htm"),
                         "CHECKED><a href=\"internal_id" + std::to_string(id_of(c.selected))));
  }
  EXPECT_EQ(database_->unit_list().Count(), 0u);
}

}  // namespace
}  // namespace quibrel::app
