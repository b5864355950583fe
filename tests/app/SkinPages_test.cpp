// Every installed skin in every language, built into a temporary program folder and walked
// through with the scripted browser: each page builds, each tag is filled, each link names an
// action of the table or a page of the skin, and the forms send the fields the actions read.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "app/PageActions.h"
#include "app/Texts.h"
#include "base/FolderTree.h"
#include "base/TextConversion.h"
#include "html/PageText.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"
#include "tests/support/ScriptedBrowser.h"
#include "tests/support/ScriptedDesktop.h"
#include "tests/support/TempFolder.h"

#ifndef QUIBREL_DIST_DIR
#error "QUIBREL_DIST_DIR names the built program folder"
#endif

namespace quibrel::app {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedBrowser;

struct SkinCase {
  std::string skin;
  std::string language;
};

// Names each instance by skin and language, e.g. "Standard_French", so a failure report shows
// which pair of folders broke.
std::string PrintCase(const ::testing::TestParamInfo<SkinCase>& info) {
  return info.param.skin + "_" + info.param.language;
}

class SkinPagesTest : public ::testing::TestWithParam<SkinCase> {
 protected:
  void SetUp() override {
    const std::string skins = std::string(QUIBREL_DIST_DIR) + "/skins/" + GetParam().skin + "/";
    // Skips rather than fails when the built program folder has no English folder for this skin,
    // so the suite can run before the skins are built.
    if (!fs::exists(skins + "English")) GTEST_SKIP() << "skins not built: " << skins;
    folder_ = program_.folder().str();
    fs::create_directories(folder_ + "knowledge/trees");
    fs::create_directories(folder_ + "knowledge/units");
    // As start-up does: both language folders of the skin become the working copy.
    CopyFolderInto(skins + "English/", folder_ + "html");
    CopyFolderInto(skins + "French/", folder_ + "html");
    // Both lookups return the key itself, narrowed or as is, so pages show text keys; the expected
    // caption strings elsewhere in these tests rely on the same kind of identity lookup.
    texts_.Load([](const std::u16string& key) { return ToNarrow(key); },
                [](const std::u16string& key) { return key; });
    database_ = std::make_unique<DBTeacher>(60, folder_, flags_);
    KnowledgeTree tree;
    tree.name = u"Capitals & rivers";
    // The tree name holds a raw '&' and the description holds escaped quotes, CR LF and angle
    // brackets, so page escaping and the save round trip are both exercised; the first test checks
    // both texts after saving.
    tree.description = u"Two &quot;lines&quot;\r\nof &lt;text&gt;";
    tree_ = database_->tree_list().Add(tree);
    // The second name has two spaces and escaped brackets; the first test checks that it comes
    // back unchanged after a save through the unit form.
    for (const char16_t* name : {u"France", u"Peru  &lt;Lima&gt;"}) {
      KnowledgeUnit unit;
      unit.tree_id = tree_;
      unit.name = name;
      unit.description = u"answer";
      unit.remaining = 3;
      database_->AddUnit(unit);
    }
  }

  // Builds a fresh session and a fresh scripted browser on each call over the same database,
  // flags, desktop and state_; state_ outlives both, so selections carry across reopenings unless
  // a test resets it. The language callback reads the test parameter.
  void Open(PageMode mode) {
    session_ = std::make_unique<PageActions>(
        PageServices{*database_, *flags_, desktop_, desktop_, desktop_, desktop_, texts_, menu_lock_,
                     restart_lock_, [this] { return GetParam().language; }, folder_, folder_, {},
                     nullptr, {}},
        state_);
    browser_ = std::make_unique<ScriptedBrowser>();
    browser_->Open(*session_, mode);
  }

  // What every shown page must satisfy.
  void CheckShownPages(const std::string& page) {
    SCOPED_TRACE(page);
    EXPECT_GT(browser_->width(), 0u);
    EXPECT_GT(browser_->height(), 0u);
    // The names a link may reach directly; built from the action table on each check.
    const std::set<std::string> actions(PageActions::ActionNames().begin(),
                                        PageActions::ActionNames().end());
    // Selection links carry an id after their prefix, e.g. "super_id12" or "internal_id7", and
    // must match whole.
    const std::regex selection("(super_id|internal_id)[0-9]+");
    // Marker tags may stay in a page; the ones the builders fill must all be gone.
    const std::regex filled(
        "<!--%(OnClick|Checked|TreeName|Coefficient|Description|MessageVoidValue|"
        "MessageVoidPercentValue|name|description|repetitions|default|UnitName|Finished|value|"
        "probability|BackupName|BackupTime|BackupKind|SyncState|SyncFolder|DeviceName|DeviceId|LastMerge|"
        "ComputerName|ComputerId|ComputerEvents|SyncProblems)%-->");
    // Every link is recorded in linked_ and must be known: a table action, the drag area's target,
    // a selection link, or a file that exists in the program folder.
    for (const ScriptedBrowser::Link& link : browser_->Links()) {
      SCOPED_TRACE(link.href);
      // Links with no path, no href or only an in-page fragment leave the skin's pages and are not
      // checked.
      if (link.path.empty() || link.href.empty() || link.href[0] == '#') continue;  // outside
      // Takes the last path segment; if there is no '/', rfind gives npos and npos + 1 wraps to 0,
      // so the whole path is used.
      const std::string name = link.path.substr(link.path.rfind('/') + 1);
      // Selection names are stored without their digits, e.g. "internal_id7" becomes
      // "internal_id", so linked_ holds one entry per kind.
      linked_.insert(std::regex_match(name, selection) ? name.substr(0, name.find_first_of("0123456789"))
                                                       : name);
      const bool known = actions.count(name) || name == "action_index-0" ||
                         std::regex_match(name, selection) || fs::exists(link.path);
      EXPECT_TRUE(known) << "link to " << link.path << " in frame " << link.frame;
    }
    // Every frame must be non-empty and free of the marker tags the builders fill.
    for (const std::string& frame : browser_->FrameNames()) {
      const std::string html = browser_->Html(frame);
      std::smatch tag;
      // Each search resumes at the end of the previous match, so several leftover tags in one
      // frame each give their own failure.
      for (auto at = html.cbegin(); std::regex_search(at, html.cend(), tag, filled); at = tag[0].second) {
        ADD_FAILURE() << "unfilled tag " << tag[0] << " in " << browser_->Path(frame);
      }
      EXPECT_FALSE(html.empty()) << "empty document " << browser_->Path(frame);
    }
  }

  // Grows across every CheckShownPages call in one test, which lets the first test check at its
  // end that each action was linked from some page.
  std::set<std::string> linked_;  // every link target seen, ids cut off

  // Returns the field names of the first form whose action path ends with the given name; the path
  // carries the folder in front, hence the suffix compare. With no such form it records a failure
  // and returns an empty set.
  std::set<std::string> FormFields(const std::string& action) {
    for (const auto& form : browser_->Forms()) {
      // The size check comes first so the compare's start offset cannot underflow for a shorter
      // path.
      if (form.action_path.size() >= action.size() &&
          form.action_path.compare(form.action_path.size() - action.size(), action.size(), action) == 0) {
        std::set<std::string> names;
        for (const auto& field : form.fields) names.insert(field.first);
        return names;
      }
    }
    ADD_FAILURE() << "no form sent to " << action;
    return {};
  }

  testing::ProgramFolderScope program_;
  std::string folder_;
  std::shared_ptr<TeachingFlags> flags_ = std::make_shared<TeachingFlags>();
  Texts texts_;
  std::unique_ptr<DBTeacher> database_;
  int32_t tree_ = 0;
  std::recursive_mutex menu_lock_;
  std::recursive_mutex restart_lock_;
  testing::ScriptedDesktop desktop_;
  PageState state_;
  std::unique_ptr<PageActions> session_;
  std::unique_ptr<ScriptedBrowser> browser_;
};

// Walks the Knowledge Manager: tree list, new-tree editor, tree editor with unit selection and
// sort, unit editor and its save, a new unit through the tree form, backups and sync, checking
// every page on the way and the links collected at the end.
TEST_P(SkinPagesTest, EveryPageBuildsAndLinksOnlyToActionsAndPages) {
  Open(PageMode::KnowledgeManager);
  CheckShownPages("treemanager");
  EXPECT_TRUE(browser_->HasFrame("PREVIEW"));
  EXPECT_EQ(state_.selected_tree_id, tree_);
  EXPECT_TRUE(browser_->Click("super_id" + std::to_string(tree_)));  // already selected: cancelled

  EXPECT_TRUE(browser_->Click("action_add_tree"));
  CheckShownPages("editing (new tree)");
  // The new-tree editor sends exactly these five fields; "then" names where to go after saving.
  EXPECT_EQ(FormFields("save_tree"),
            (std::set<std::string>{"then", "name", "description", "default", "repetitions"}));
  EXPECT_TRUE(browser_->Click("action_back"));

  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  CheckShownPages("editing");
  EXPECT_TRUE(browser_->HasFrame("PREVIEW"));
  EXPECT_TRUE(browser_->HasFrame("UNITS"));
  const int32_t second = database_->unit_list()[1].id;
  // Picking a unit by its selection link is what sets state_.selected_unit_id.
  EXPECT_TRUE(browser_->Click("internal_id" + std::to_string(second)));
  EXPECT_EQ(state_.selected_unit_id, second);
  EXPECT_TRUE(browser_->Click("sort_units"));
  CheckShownPages("editing after a sort");
  EXPECT_EQ(state_.selected_unit_id, second);  // the sort keeps the unit the user picked

  EXPECT_TRUE(browser_->Click("action_edit_unit"));
  CheckShownPages("unitmanager");
  EXPECT_EQ(FormFields("save_unit"), (std::set<std::string>{"then", "name", "description", "default"}));
  // The stored texts travel back unchanged through the form.
  EXPECT_TRUE(browser_->Submit("save_unit"));
  EXPECT_EQ(state_.selected_unit_id, second);
  // A submit with no overrides sends the fields as rendered, so the two spaces and escaped
  // brackets must survive page building and form reading unchanged.
  EXPECT_EQ(database_->unit_list().ById(second).name, u"Peru  &lt;Lima&gt;");
  CheckShownPages("editing after saving a unit");
  // "New unit" sends the tree's form first: an unsaved rename is kept.
  EXPECT_NE(browser_->AllHtml().find("value='add_unit'"), std::string::npos);
  // The overridden "then" sends the save on to adding a unit, so the renamed tree is stored before
  // the unit editor opens.
  EXPECT_TRUE(browser_->Submit("save_tree", {{"name", "Capitals & rivers!"}, {"then", "add_unit"}}));
  EXPECT_EQ(html::Shown(database_->tree_list().ById(tree_).name), u"Capitals & rivers!");
  CheckShownPages("unitmanager for a new unit");
  EXPECT_EQ(FormFields("save_unit"), (std::set<std::string>{"then", "name", "description", "default"}));
  EXPECT_TRUE(browser_->Click("action_back_unit"));
  // Sends the original name back so the stored form of the '&' can be checked next.
  EXPECT_TRUE(browser_->Submit("save_tree", {{"name", "Capitals & rivers"}}));
  // A text stored before '&' was escaped shows the same after the next save.
  EXPECT_EQ(database_->tree_list().ById(tree_).name, u"Capitals &amp; rivers");
  EXPECT_EQ(database_->tree_list().ById(tree_).description, u"Two &quot;lines&quot;\r\nof &lt;text&gt;");
  CheckShownPages("treemanager after saving");
  EXPECT_TRUE(browser_->Click("action_backups"));
  CheckShownPages("backups");
  EXPECT_EQ(FormFields("restore_backup"), std::set<std::string>{});  // no backup yet: no row
  EXPECT_TRUE(browser_->Click("action_back"));
  CheckShownPages("treemanager after the backups");
  EXPECT_TRUE(browser_->Click("action_sync"));
  CheckShownPages("sync");
  EXPECT_EQ(FormFields("set_sync_folder"), std::set<std::string>{"folder"});
  EXPECT_TRUE(browser_->Click("action_back"));
  // No message box was raised anywhere along the walk.
  EXPECT_TRUE(desktop_.boxes().empty());
  // Every action of the Knowledge Manager has a link somewhere (the form actions excepted).
  for (const std::string& action : PageActions::ActionNames()) {
    // "New unit" is the tree form's second submit button, not a link.
    if (action == "save_tree" || action == "save_unit" || action == "restore_backup" || action == "set_sync_folder" ||
        action.find("question") != std::string::npos || action == "stop_teaching" ||
        action == "action_add_unit" || action == "units_page" || action == "find_units") {
      continue;  // the last two only in a long unit list, below
    }
    // linked_ holds only the names seen in this test's pages.
    EXPECT_TRUE(linked_.count(action)) << "no link to " << action;
  }
  // The drag area navigates from a script.
  EXPECT_NE(browser_->AllHtml().find("'action_index-0'"), std::string::npos);
}

// A tree too long to list whole: its page shows a search box and paging over the same row
// markup, and a bad page address is logged and changes nothing.
TEST_P(SkinPagesTest, LongUnitListPagesAndFinds) {
  database_->SelectTree(tree_);
  // 1200 units after the two from SetUp make a list too long for one page; remaining alternates
  // between 1 and 0, so finished units are in it too.
  for (int i = 1; i <= 1200; ++i) {
    KnowledgeUnit unit;
    unit.tree_id = tree_;
    unit.name = u"Question " + ToWide(std::to_string(i));
    unit.description = u"answer";
    unit.remaining = i % 2;
    database_->AddUnit(unit);
  }
  state_.selected_tree_id = tree_;
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  CheckShownPages("long list");
  // Counts unit rows by their selection links across all frames.
  const auto rows = [this] {
    const std::string list = browser_->AllHtml();
    size_t count = 0;
    for (size_t at = list.find("href=\"internal_id"); at != std::string::npos;
         at = list.find("href=\"internal_id", at + 1)) {
      ++count;
    }
    return count;
  };
  const auto unit_id = [this](const char16_t* name) {
    for (uint32_t i = 0; i < database_->unit_list().Count(); ++i)
      if (database_->unit_list()[i].name == name) return database_->unit_list()[i].id;
    return -1;
  };
  // The 200 rows of the first page are the two SetUp units plus Question 1 to 198, so page 2
  // starts at Question 199 and reaches Question 398; a space shows as &nbsp;.
  EXPECT_EQ(rows(), 200u);
  EXPECT_NE(browser_->AllHtml().find("Question&nbsp;198<"), std::string::npos);
  EXPECT_EQ(FormFields("find_units"), std::set<std::string>{"find"});

  EXPECT_TRUE(browser_->Click("units_page?page=2"));
  CheckShownPages("second page");
  EXPECT_NE(browser_->AllHtml().find("Question&nbsp;398<"), std::string::npos);
  EXPECT_EQ(browser_->AllHtml().find("Question&nbsp;198<"), std::string::npos);
  EXPECT_EQ(state_.selected_unit_id, unit_id(u"Question 199"));  // the page's first row
  // Page 1 must again offer a link forward to page 2.
  EXPECT_TRUE(browser_->Click("units_page?page=1"));  // back: now the one before
  EXPECT_NE(browser_->AllHtml().find("href=\"units_page?page=2\""), std::string::npos);

  // The upper-case query still finds "Question 1150", so the search ignores case; its text is
  // echoed back into the box.
  EXPECT_TRUE(browser_->Submit("find_units", {{"find", "QUESTION 1150"}}));
  CheckShownPages("found");
  EXPECT_EQ(rows(), 1u);
  EXPECT_EQ(state_.selected_unit_id, unit_id(u"Question 1150"));
  EXPECT_NE(browser_->AllHtml().find("value=\"QUESTION 1150\""), std::string::npos);
  // The selection found survives a sort and a removal rebuilds around what is left.
  EXPECT_TRUE(browser_->Click("sort_units"));
  EXPECT_EQ(state_.selected_unit_id, unit_id(u"Question 1150"));
  // Pattern characters, a lone backslash and markup with a quote each find nothing without
  // breaking the page; the empty query brings back the full first page of 200 rows.
  for (const char* find : {"(.*", "[", "\\", "<b>\"", ""}) {
    EXPECT_TRUE(browser_->Submit("find_units", {{"find", find}})) << find;
    CheckShownPages(find);
    EXPECT_EQ(rows(), *find ? 0u : 200u) << find;
  }
  const size_t before = database_->unit_list().Count();
  // Missing or empty queries, pages that are empty, negative, not a number, too large or badly
  // percent-encoded, and find forms without a usable find field.
  const std::pair<const char*, std::optional<std::string>> bad[] = {
      {"units_page", std::nullopt}, {"units_page", ""},          {"units_page", "page="},
      {"units_page", "page=-1"},    {"units_page", "page=abc"},  {"units_page", "page=99999999"},
      {"units_page", "page=%FF"},   {"find_units", "other=1"},  {"find_units", ""}};
  for (const auto& [action, query] : bad) {
    const std::string log = program_.Log();
    // Each address goes straight to BeforeNavigate as if posted to the temp folder; each call must
    // return true and leave a log record.
    EXPECT_TRUE(session_->BeforeNavigate(ScriptedBrowser::HostForm(folder_ + "temp/" + action), query))
        << action << "?" << query.value_or("(none)");
    // A record is detected by the log growing during the call.
    EXPECT_NE(program_.Log().size(), log.size()) << action << "?" << query.value_or("(none)") << " left no record";
  }
  // No bad address added or removed a unit.
  EXPECT_EQ(database_->unit_list().Count(), before);
  EXPECT_TRUE(desktop_.boxes().empty());
  EXPECT_TRUE(linked_.count("units_page"));
}

// A short list has the search box too, and finds on its one page.
TEST_P(SkinPagesTest, ShortUnitListFinds) {
  // Three units short enough for one page; the mixed case checks that the search ignores it.
  database_->SelectTree(tree_);
  for (const char16_t* name : {u"apple", u"banana", u"Grape"}) {
    KnowledgeUnit unit;
    unit.tree_id = tree_;
    unit.name = name;
    unit.remaining = 1;
    database_->AddUnit(unit);
  }
  state_.selected_tree_id = tree_;
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  EXPECT_EQ(FormFields("find_units"), std::set<std::string>{"find"});
  // "AP" finds apple and Grape but not banana.
  EXPECT_TRUE(browser_->Submit("find_units", {{"find", "AP"}}));
  CheckShownPages("short list found");
  const std::string shown = browser_->AllHtml();
  EXPECT_NE(shown.find(">apple<"), std::string::npos);
  EXPECT_NE(shown.find(">Grape<"), std::string::npos);
  EXPECT_EQ(shown.find(">banana<"), std::string::npos);
}

// Every way out of an editor sends its form: unchanged it just goes, changed it asks, and Stay,
// a refused number or Escape on the box keeps everything the user typed.
TEST_P(SkinPagesTest, LeavingAnEditorAsksAboutChanges) {
  using A = BoxAnswer;
  database_->SelectTree(tree_);
  const int32_t unit = database_->unit_list()[0].id;  // "France", answer "answer", 3 left
  // One way out of an editor: the form sent, its then value, the typed overrides, the box answer
  // queued, the page expected afterwards and whether "Typed" is stored.
  struct Case {
    const char* form;  // save_unit or save_tree
    const char* then;
    std::map<std::string, std::string> typed;
    std::optional<A> answer;  // none: no box expected
    const char* ends_on;      // the page shown afterwards ("" for a closed window)
    bool stored;              // the typed name is stored
  } cases[] = {
      {"save_unit", "action_back_unit", {}, std::nullopt, "editing.htm", false},
      // A line break sent as CR LF against one stored as LF is no change.
      {"save_unit", "action_back_unit", {{"description", "line\r\nbreak"}}, std::nullopt, "editing.htm", false},
      {"save_unit", "action_back_unit", {{"name", "Typed"}}, A::Cancel, "unitmanager.htm", false},
      {"save_unit", "action_back_unit", {{"name", "Typed"}}, A::No, "editing.htm", false},
      {"save_unit", "action_back_unit", {{"name", "Typed"}}, A::Yes, "editing.htm", true},
      {"save_unit", "action_back_unit", {{"name", "Typed"}, {"default", "x"}}, A::Yes, "unitmanager.htm", false},
      {"save_unit", "action_back_unit", {{"default", "4"}}, A::Cancel, "unitmanager.htm", false},
      {"save_unit", "action_quit", {{"name", "Typed"}}, A::Yes, "", true},
      {"save_unit", "action_quit", {}, std::nullopt, "", false},
      {"save_tree", "action_back", {{"name", "Typed"}}, A::No, "treemanager.htm", false},
      {"save_tree", "action_back", {{"name", "Typed"}}, A::Yes, "treemanager.htm", true},
      {"save_tree", "action_edit_unit", {}, std::nullopt, "unitmanager.htm", false},
      {"save_tree", "action_edit_unit", {{"repetitions", "101"}}, A::Yes, "editing.htm", false},
      {"save_tree", "action_quit", {{"description", "new"}}, A::Cancel, "editing.htm", false},
  };
  // The "x" default and 101 repetitions are refused numbers: even with Yes nothing is stored and
  // the editor stays open, except that the tree editor case ends on its own page.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " then " + c.then + " answered " +
                 (c.answer ? std::to_string(static_cast<int>(*c.answer)) : "-"));
    // Every case starts from the same stored unit and tree, since Yes cases store "Typed"; the
    // description is stored with LF so that a CR LF submit counts as unchanged.
    KnowledgeUnit stored = database_->unit_list().ById(unit);
    stored.name = u"France";
    stored.description = u"line\nbreak";
    stored.remaining = 3;
    database_->unit_list().Update(stored);
    KnowledgeTree tree = database_->tree_list().ById(tree_);
    tree.name = u"Capitals";
    database_->tree_list().Update(tree);
    // Fresh state, the same selections and no recorded boxes, so each case sees only its own
    // boxes.
    state_ = PageState{};
    state_.selected_tree_id = tree_;
    state_.selected_unit_id = unit;
    desktop_.Forget();
    Open(PageMode::KnowledgeManager);
    EXPECT_TRUE(browser_->Click("action_edit_tree"));
    if (std::string(c.form) == "save_unit") {
      EXPECT_TRUE(browser_->Click("action_edit_unit"));
    }
    std::map<std::string, std::string> values = c.typed;
    values["then"] = c.then;
    // The answer is queued before the submit; the next check shows that the box asked for it.
    if (c.answer) desktop_.Answer(*c.answer);
    EXPECT_TRUE(browser_->Submit(c.form, values));
    EXPECT_EQ(desktop_.unanswered(), 0u);
    size_t questions = 0;
    // Only save, discard or stay boxes count; boxes with other buttons, such as one for a refused
    // number, are not counted.
    for (const auto& box : desktop_.boxes()) questions += box.buttons == BoxButtons::SaveDiscardStay;
    EXPECT_EQ(questions, c.answer ? 1u : 0u);
    const std::u16string name = std::string(c.form) == "save_unit" ? database_->unit_list().ById(unit).name
                                                                   : database_->tree_list().ById(tree_).name;
    EXPECT_EQ(name == u"Typed", c.stored);
    // An empty ends_on means the window must have closed.
    EXPECT_EQ(browser_->closed(), *c.ends_on == '\0');
    if (*c.ends_on) {
      EXPECT_NE(browser_->AllHtml().find(std::string("<title>")), std::string::npos);
      bool shown = false;
      for (const std::string& frame : browser_->FrameNames())
        shown = shown || browser_->Path(frame).find(c.ends_on) != std::string::npos;
      EXPECT_TRUE(shown) << "not on " << c.ends_on;
    }
  }
}

// After a search, an edit and Save, the list comes back with the search and the saved unit
// picked; a rename out of the search drops the search rather than the unit.
TEST_P(SkinPagesTest, SavedUnitStaysPickedInItsSearch) {
  // Word 1 to 50; "word 3" matches Word 3 and Word 30 to 39 but not, for example, Word 12.
  database_->SelectTree(tree_);
  int32_t word37 = -1;
  for (int i = 1; i <= 50; ++i) {
    KnowledgeUnit unit;
    unit.tree_id = tree_;
    unit.name = u"Word " + ToWide(std::to_string(i));
    unit.description = u"answer";
    unit.remaining = 2;
    const int32_t id = database_->AddUnit(unit);
    if (i == 37) word37 = id;
  }
  state_.selected_tree_id = tree_;
  Open(PageMode::KnowledgeManager);
  EXPECT_TRUE(browser_->Click("action_edit_tree"));
  // Searches before picking, so the saved unit must come back inside the search.
  EXPECT_TRUE(browser_->Submit("find_units", {{"find", "word 3"}}));
  EXPECT_TRUE(browser_->Click("internal_id" + std::to_string(word37)));
  EXPECT_TRUE(browser_->Click("action_edit_unit"));
  EXPECT_TRUE(browser_->Submit("save_unit", {{"description", "fixed"}}));
  EXPECT_EQ(database_->unit_list().ById(word37).description, u"fixed");
  EXPECT_EQ(state_.selected_unit_id, word37);
  EXPECT_EQ(state_.unit_find, u"word 3");
  const std::string list = browser_->AllHtml();
  // The saved unit's row is rendered with its radio CHECKED.
  EXPECT_NE(list.find("internal_id" + std::to_string(word37) + "\"><input type=\"radio\" name=\"pick\" tabindex=\"-1\" CHECKED"),
            std::string::npos);
  EXPECT_EQ(list.find(">Word&nbsp;12<"), std::string::npos);

  EXPECT_TRUE(browser_->Click("action_edit_unit"));
  // "Mot 37" no longer matches "word 3", so the search is dropped and the unit stays picked.
  EXPECT_TRUE(browser_->Submit("save_unit", {{"name", "Mot 37"}}));
  EXPECT_EQ(state_.selected_unit_id, word37);
  EXPECT_EQ(state_.unit_find, u"");
  EXPECT_NE(browser_->AllHtml().find(">Mot&nbsp;37<"), std::string::npos);
  EXPECT_TRUE(desktop_.boxes().empty());
}

// With teaching started and the first unit current, the question page opens topmost and links to
// each answer action and to stop_teaching.
TEST_P(SkinPagesTest, QuestionPage) {
  database_->SelectTree(tree_);
  database_->StartTeaching();
  flags_->set_current_unit_id(database_->unit_list()[0].id);
  Open(PageMode::Question);
  CheckShownPages("question");
  EXPECT_TRUE(browser_->topmost());
  std::set<std::string> names;
  for (const auto& link : browser_->Links()) names.insert(link.path.substr(link.path.rfind('/') + 1));
  for (const char* action : {"action_yes_question", "action_no_question", "action_help_question",
                             "action_later_question", "action_edit_question", "stop_teaching"}) {
    EXPECT_TRUE(names.count(action)) << action;
  }
}

// Two skins in two languages give four instances; each skips if its skin was not built.
INSTANTIATE_TEST_SUITE_P(Installed, SkinPagesTest,
                         ::testing::Values(SkinCase{"Standard", "English"},
                                           SkinCase{"Standard", "French"},
                                           SkinCase{"Vampire", "English"},
                                           SkinCase{"Vampire", "French"}),
                         PrintCase);

}  // namespace
}  // namespace quibrel::app
