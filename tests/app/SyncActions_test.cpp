// The Knowledge Manager's sync page driven as a user would, through the scripted browser: the
// folder set by hand or through the chooser, turned off, merged on demand, and what it shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/PageActions.h"
#include "app/Texts.h"
#include "app/TrainerSync.h"
#include "base/SIniFileClass.h"
#include "base/FileContents.h"
#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "sync/Journal.h"
#include "teaching/TeachingFlags.h"
#include "tests/support/ScriptedBrowser.h"
#include "tests/support/ScriptedDesktop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSkin.h"

namespace quibrel::app {
namespace {

namespace fs = std::filesystem;

// Nothing wakes by itself here: the page's own button merges.
class IdleWakeups : public SyncWakeups {
 public:
  // Watch accepts any folder and drops the callback it is handed, so no folder change ever reaches
  // the sync.
  bool Watch(const std::string&, std::function<void(const std::string&)>) override { return true; }
  void Unwatch() override {}
  // After drops its callback, so no start-up or gathering delay ever fires, and merges happen only
  // through action_sync_now.
  void After(unsigned, std::function<void()>) override {}
  void Cancel() override {}
};

class SyncPageTest : public ::testing::Test {
 protected:
  // The setup builds a program folder with the knowledge folders, a test skin and a settings file
  // with no sync folder. It then loads texts, adds one tree, starts sync and opens the Knowledge
  // Manager in the scripted browser. The order follows the references: sync needs the database,
  // and the page actions need both.
  SyncPageTest() : folder_(program_.folder().str()), shared_(folder_ + "shared") {
    fs::create_directories(folder_ + "knowledge/trees");
    fs::create_directories(folder_ + "knowledge/units");
    fs::create_directories(shared_);
    testing::WriteTestSkin(folder_);
    std::ofstream(folder_ + "Quibrel.cini", std::ios::binary) << "Timeout\r\n300\r\n";
    // Narrow keys render as "[key]" and wide keys as "{key}", so the page checks look for strings
    // such as "{SyncOff}" rather than real wording.
    texts_.Load([](const std::u16string& key) { return "[" + ToNarrow(key) + "]"; },
                [](const std::u16string& key) { return u"{" + key + u"}"; });
    database_ = std::make_unique<DBTeacher>(60, folder_, flags_);
    KnowledgeTree tree;
    tree.name = u"capitals";
    database_->tree_list().Add(tree);
    // The device name holds angle brackets to test escaping. The window check always answers true,
    // which holds back every merge except the page's own button.
    sync_ = std::make_unique<TrainerSync>(*database_, *flags_, wakeups_,
                                          TrainerSync::Options{folder_, folder_ + "Quibrel.cini", u"desk <1>",
                                                               [] { return true; }});
    sync_->Start();
    // The scripted desktop fills several service roles at once, so its chooser answers and message
    // boxes are checked in one place.
    session_ = std::make_unique<PageActions>(
        PageServices{*database_, *flags_, desktop_, desktop_, desktop_, desktop_, texts_, menu_lock_, restart_lock_,
                     [] { return std::string("English"); }, folder_, folder_, {}, nullptr, {}, sync_.get()},
        state_);
    browser_.Open(*session_, PageMode::KnowledgeManager);
  }
  // Page actions keep a raw pointer to the sync, so they are destroyed first; the sync then goes
  // before the database and wakeups it was built on.
  ~SyncPageTest() override {
    session_.reset();
    sync_.reset();
  }
  // Reads the sync page as last rendered into the temp folder; Shows searches this text.
  std::string Page() { return ToNarrow(ReadWideFile(folder_ + "temp/sync.htm")); }
  // Reads the saved sync folder back from the settings file; the tests treat an empty value as
  // sync being off.
  std::string Setting() { return SIniFileClass(folder_ + "Quibrel.cini").GetString(TrainerSync::kSyncFolder); }
  bool Shows(const std::string& text) { return Page().find(text) != std::string::npos; }

  testing::ProgramFolderScope program_;
  std::string folder_, shared_;
  std::shared_ptr<TeachingFlags> flags_ = std::make_shared<TeachingFlags>();
  Texts texts_;
  std::unique_ptr<DBTeacher> database_;
  IdleWakeups wakeups_;
  std::unique_ptr<TrainerSync> sync_;
  std::recursive_mutex menu_lock_, restart_lock_;
  testing::ScriptedDesktop desktop_;
  PageState state_;
  std::unique_ptr<PageActions> session_;
  testing::ScriptedBrowser browser_;
};

TEST_F(SyncPageTest, SetByHandMergesOnDemandAndShowsTheComputers) {
  // Opening the page before any folder is set shows sync off and no merge yet.
  browser_.Go(folder_ + "temp/action_sync");
  EXPECT_TRUE(Shows("<p>{SyncOff}</p>")) << Page();
  EXPECT_TRUE(Shows("{SyncNever}"));

  // Blanks and a closing "/" around a pasted path are dropped.
  ASSERT_TRUE(browser_.Submit("set_sync_folder", {{"folder", "  " + shared_ + "/ "}}));
  EXPECT_EQ(Setting(), shared_);
  EXPECT_TRUE(Shows("<p>{SyncOn}</p>")) << Page();
  EXPECT_TRUE(Shows("value=\"" + shared_ + "\""));
  // The name is shown as text, never as markup.
  EXPECT_TRUE(Shows("desk &lt;1&gt; " + DeviceHex(sync_->status().device))) << Page();

  // Merging is held back while the window is open, except by the page's own button.
  EXPECT_TRUE(fs::is_empty(shared_));
  // The shared folder stays empty until the button's merge writes this computer's data there. The
  // page then lists this computer by its escaped name and device hex.
  ASSERT_TRUE(browser_.Click("action_sync_now"));
  EXPECT_FALSE(fs::is_empty(shared_)) << "the tree went out";
  EXPECT_FALSE(Shows("{SyncNever}"));
  EXPECT_TRUE(Shows("<b>desk &lt;1&gt; {SyncThisComputer}</b> <i>" + DeviceHex(sync_->status().device) +
                    "</i> <u>1</u>"))
      << Page();

  // A journal that does not read shows what stopped the merge.
  std::ofstream(shared_ + "/" + JournalFileName(0xC), std::ios::binary) << std::string(40, 'x');
  // Forty bytes of 'x' under a journal's name make the next merge fail; the problem goes into the
  // page's list, and no message box opens.
  ASSERT_TRUE(browser_.Click("action_sync_now"));
  EXPECT_TRUE(Shows("<li>The journal " + shared_ + "/" + JournalFileName(0xC))) << Page();
  EXPECT_TRUE(desktop_.boxes().empty());
}

// The cases run in order on one open page and build on each other: the chosen folder is what the
// cancelled chooser and the refused path must keep, and turning sync off clears it last.
TEST_F(SyncPageTest, ChooserAndTurningOff) {
  struct Case {
    const char* name;
    std::function<void()> act;
    std::string setting;
    size_t boxes;
  };
  const Case cases[] = {
      {"chosen", [this] {
         desktop_.ChooseOpen(shared_);
         browser_.Click("action_choose_sync_folder");
       }, shared_, 0},
      {"chooser cancelled keeps the folder", [this] {
         desktop_.ChooseOpen(std::nullopt);
         browser_.Click("action_choose_sync_folder");
       }, shared_, 0},
      {"a path the settings cannot hold", [this] {
         // A newline cannot sit on one settings line, so this folder is refused with a single
         // message box and the previous one stays.
         browser_.Submit("set_sync_folder", {{"folder", "/a\nb"}});
       }, shared_, 1},
      {"turned off", [this] { browser_.Click("action_sync_off"); }, "", 0},
  };
  browser_.Go(folder_ + "temp/action_sync");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forget clears what the desktop recorded, so the box count covers this case alone.
    desktop_.Forget();
    c.act();
    EXPECT_EQ(Setting(), c.setting);
    EXPECT_EQ(sync_->enabled(), !c.setting.empty());
    EXPECT_EQ(desktop_.boxes().size(), c.boxes);
    EXPECT_TRUE(Shows(c.setting.empty() ? "<p>{SyncOff}</p>" : "<p>{SyncOn}</p>")) << Page();
  }
  // Every scripted chooser answer was used up.
  EXPECT_EQ(desktop_.unanswered(), 0u);
}

}  // namespace
}  // namespace quibrel::app
