// The Knowledge Manager's backups page driven as a user would, through the scripted browser.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/PageActions.h"
#include "app/Texts.h"
#include "base/FileContents.h"
#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "store/StoreBackups.h"
#include "store/StoreCheck.h"
#include "teaching/TeachingFlags.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ScriptedBrowser.h"
#include "tests/support/ScriptedDesktop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSkin.h"

namespace quibrel::app {
namespace {

// A fixed time makes the backup names predictable; the copies taken at kNow, kNow + 60 and kNow +
// 120 sort oldest to newest.
constexpr std::time_t kNow = 1800000000;

class BackupPagesTest : public ::testing::Test {
 protected:
  // Both copies are taken while the store holds only "old"; "new" is added afterwards, so the live
  // store differs from every backup.
  BackupPagesTest() : folder_(program_.folder().str()) {
    std::filesystem::create_directories(folder_ + "knowledge/trees");
    std::filesystem::create_directories(folder_ + "knowledge/units");
    testing::WriteTestSkin(folder_);
    // The first lookup marks a key as [key], the second as {key}, so the checks can tell which
    // text a box or page used without real translations.
    texts_.Load([](const std::u16string& key) { return "[" + ToNarrow(key) + "]"; },
                [](const std::u16string& key) { return u"{" + key + u"}"; });
    database_ = std::make_unique<DBTeacher>(60, folder_, flags_);
    AddTree(u"old");
    older_ = backups_.Take(kNow);
    repair_copy_ = backups_.CopyBeforeRepair(kNow + 60);
    AddTree(u"new");
    Open();
  }
  // Each tree gets one unit named after it, so a restored tree is checked together with its units.
  void AddTree(const std::u16string& name) {
    KnowledgeTree tree;
    tree.name = name;
    const int32_t id = database_->tree_list().Add(tree);
    KnowledgeUnit unit;
    unit.tree_id = id;
    unit.name = name + u" unit";
    database_->AddUnit(unit);
  }
  void Open() {
    session_ = std::make_unique<PageActions>(
        PageServices{*database_, *flags_, desktop_, desktop_, desktop_, desktop_, texts_, menu_lock_, restart_lock_,
                     [] { return std::string("English"); }, folder_, folder_, {}, nullptr, {}},
        state_);
    browser_ = std::make_unique<testing::ScriptedBrowser>();
    browser_->Open(*session_, PageMode::KnowledgeManager);
  }
  std::vector<std::string> Trees() {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < database_->tree_list().Count(); ++i) names.push_back(ToNarrow(database_->tree_list()[i].name));
    return names;
  }
  // The tree manager's "Backups" button (the installed skins' link; the test skin has none).
  void ShowBackups() { browser_->Navigate(folder_ + "temp/action_backups"); }
  // The backups page as the page action last wrote it.
  std::string Page() { return ToNarrow(ReadWideFile(folder_ + "temp/backups.htm")); }

  testing::ProgramFolderScope program_;
  std::string folder_;
  std::shared_ptr<TeachingFlags> flags_ = std::make_shared<TeachingFlags>();
  Texts texts_;
  std::unique_ptr<DBTeacher> database_;
  // Declared after folder_, so folder_ already holds its path when this member is built.
  StoreBackups backups_{folder_ + "knowledge"};
  std::string older_, repair_copy_;
  std::recursive_mutex menu_lock_, restart_lock_;
  testing::ScriptedDesktop desktop_;
  PageState state_;
  std::unique_ptr<PageActions> session_;
  std::unique_ptr<testing::ScriptedBrowser> browser_;
};

TEST_F(BackupPagesTest, ListsNewestFirstAndRestoresTheChosenOneAfterAYes) {
  ShowBackups();
  const std::string page = Page();
  // The newest copy, the one before repair, is preselected; the older one's input has no checked
  // attribute.
  const size_t newest = page.find("value=\"" + repair_copy_ + "\" checked"), oldest = page.find("value=\"" + older_ + "\" >");
  EXPECT_NE(newest, std::string::npos) << page;
  EXPECT_NE(oldest, std::string::npos) << page;
  EXPECT_LT(newest, oldest);
  // The repair copy is labelled both as taken before a repair and as sound.
  EXPECT_NE(page.find("<i>{BackupBeforeRepair} · {BackupSound}</i>"), std::string::npos) << page;
  EXPECT_NE(page.find("<i>{BackupSound}</i>"), std::string::npos) << "each copy says whether it is sound";
  BackupEntry entry;
  ParseBackupName(older_, &entry);
  EXPECT_NE(page.find(ToNarrow(u"<b>" + ToWide(older_.substr(10, 10)) + u" ")), std::string::npos) << page;

  // The Yes is queued ahead of the submit and answers the confirmation; the second box reports the
  // restore and what the store now holds.
  desktop_.Answer(BoxAnswer::Yes);
  ASSERT_TRUE(browser_->Submit("restore_backup", {{"backup", older_}}));
  ASSERT_EQ(desktop_.boxes().size(), 2u);
  EXPECT_EQ(desktop_.boxes()[0].caption, "[restore_backup_caption]");
  EXPECT_EQ(desktop_.boxes()[0].buttons, BoxButtons::YesNo);
  EXPECT_NE(desktop_.boxes()[1].text.find("[restore_backup_done]\nknowledge-"), std::string::npos) << desktop_.boxes()[1].text;
  EXPECT_NE(desktop_.boxes()[1].text.find("[restore_summary]"), std::string::npos) << "what the store now holds";
  // The restore replaced the whole store: "new", added after the copy was taken, is gone.
  EXPECT_EQ(Trees(), std::vector<std::string>{"old"});
  EXPECT_NE(browser_->AllHtml().find(">old<"), std::string::npos) << "back on the rebuilt tree list";

  // The database works on the restored store: new records land there and check passes.
  AddTree(u"after");
  // Released before CheckKnowledge and made anew after it, so the reopened database must read
  // "after" back from the restored files.
  database_.reset();
  EXPECT_EQ(CheckKnowledge(folder_), std::vector<std::string>{});
  database_ = std::make_unique<DBTeacher>(60, folder_, flags_);
  EXPECT_EQ(Trees(), (std::vector<std::string>{"old", "after"}));
}

TEST_F(BackupPagesTest, RefusalsChangeNothing) {
  // A third copy, made damaged by overwriting a 32-bit value inside its trees/fs file.
  const std::string damaged = backups_.Take(kNow + 120);
  testing::PatchI32(folder_ + "backups/" + damaged + "/trees/fs", 12, 100000);
  struct Case {
    const char* name;
    std::string backup;
    bool teaching;
    std::vector<BoxAnswer> answers;
    const char* box;
  };
  // Each refusal is identified by text in the last box's caption or body, with the answers it
  // needs queued in advance.
  const Case cases[] = {
      {"while teaching", older_, true, {}, "[restore_while_teaching]"},
      {"the user says no", older_, false, {BoxAnswer::No}, "[restore_backup_caption]"},
      {"a path instead of a name", "../knowledge", false, {BoxAnswer::Yes}, "[restore_backup_failed]\n\nThere is no backup named"},
      {"a damaged copy", damaged, false, {BoxAnswer::Yes}, "[restore_backup_failed]\n\n[refused_backup_damaged]"},
      {"no backup chosen", "", false, {}, "[no_backup_selected]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the boxes of the previous case, so back() is this case's box.
    desktop_.Forget();
    flags_->set_education_running(c.teaching);
    for (BoxAnswer a : c.answers) desktop_.Answer(a);
    ShowBackups();
    ASSERT_TRUE(browser_->Submit("restore_backup", {{"backup", c.backup}}));
    ASSERT_FALSE(desktop_.boxes().empty());
    const std::string all = desktop_.boxes().back().caption + "|" + desktop_.boxes().back().text;
    EXPECT_NE(all.find(c.box), std::string::npos) << all;
    // Every queued answer was taken, so each case asked exactly the boxes it was scripted for.
    EXPECT_EQ(desktop_.unanswered(), 0u);
    // Neither tree changed, whatever the refusal.
    EXPECT_EQ(Trees(), (std::vector<std::string>{"old", "new"}));
    // Teaching is switched off and the browser goes back so the next case starts from the same
    // page.
    flags_->set_education_running(false);
    browser_->Click("action_back");
  }
  // Three copies: the older one, the one before repair and the damaged one.
  EXPECT_EQ(backups_.List().size(), 3u) << "a refused restore takes no copy";
}

}  // namespace
}  // namespace quibrel::app
