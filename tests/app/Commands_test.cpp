/*
 * Drives a Commands object through fakes for each part of the desktop it touches: the page window,
 * about box, tray icon, main loop and teaching control record or count their calls, and
 * ScriptedDesktop scripts box answers and records every box and program start. The fixture writes
 * a settings file, three language files (one lacking a key) and two skins in two languages into a
 * temporary program folder, then loads English, so texts read as "en:" followed by their key. The
 * tests check the flags the page window sees while it runs, the settings file after each command,
 * and what each box said.
 */
#include "app/Commands.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "app/QuietTimes.h"
#include "app/Texts.h"
#include "base/Errors.h"
#include "base/SIniFileClass.h"
#include "tests/support/ScriptedDesktop.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

using testing::ProgramFolderScope;
using testing::ScriptedDesktop;

// A ".loc" file: UTF-16LE with its byte-order mark, key and text lines ending in CR LF.
std::string LocFile(const std::string& label_prefix, const std::string& skip_key = {}) {
  // Begins with the byte-order mark; each key line is followed by its text, label_prefix plus the
  // key, so a test can tell which file a text came from.
  std::u16string text = u"\xFEFF";
  auto add = [&](const std::string& key) {
    // Leaving one key out is how Broken.loc is made into a language that fails to load.
    if (key == skip_key) return;
    // Each char is widened as it stands, so only ASCII keys and prefixes come out as the same
    // characters.
    text += std::u16string(key.begin(), key.end()) + u"\r\n";
    const std::string value = label_prefix + key;
    text += std::u16string(value.begin(), value.end()) + u"\r\n";
  };
  for (const std::string& key : Texts::NarrowKeys()) add(key);
  for (const std::string& key : Texts::WideKeys()) add(key);
  // Hands back the UTF-16 code units as raw bytes, two per unit in the machine's byte order; on a
  // little-endian machine that is UTF-16LE.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Stores the period, counts stops, restarts and follows, and FollowTaughtTree returns false once
// tree_gone is set.
struct FakeTeaching : TeachingControl {
  int32_t period = 0;
  int stops = 0;
  int restarts = 0;
  int follows = 0;
  bool tree_gone = false;
  int32_t Period() const override { return period; }
  void SetPeriod(int32_t seconds) override { period = seconds; }
  void StopTeaching() override { ++stops; }
  void RestartWorker() override { ++restarts; }
  bool FollowTaughtTree() override {
    ++follows;
    return !tree_gone;
  }
};

// The browser window: records each run with the flags as they stood while it was open.
struct FakePages : PageWindowRunner {
  // Holds the fixture's flags by reference so each run can record window_open and teaching_enabled
  // at the moment RunModal is called.
  explicit FakePages(TeachingFlags& flags) : flags(flags) {}
  struct Run {
    PageMode mode;
    bool window_open;
    bool teaching_enabled;
  };
  void RunModal(PageMode mode) override {
    runs.push_back({mode, flags.window_open(), flags.teaching_enabled()});
    // The run is recorded before the throw, so a failing run still appears in runs.
    if (fail) throw ErrorMessage("page failed");
  }
  // IsOpen reports only what a test puts in open; RunModal never changes it.
  bool IsOpen() const override { return open; }
  void Present() override { ++presents; }
  void CloseWindow() override { ++closes; }
  void ReleaseKept() override { ++releases; }
  TeachingFlags& flags;
  std::vector<Run> runs;
  bool open = false;
  bool fail = false;
  int presents = 0;
  int closes = 0;
  int releases = 0;
};

struct FakeAbout : AboutBox {
  void RunModal() override { ++shown; }
  void Close() override { ++closes; }
  int shown = 0;
  int closes = 0;
};

struct FakeTray : TrayIcon {
  void Create(const std::string& tip) override { log.push_back("create " + tip), exists = true; }
  void Remove() override { log.push_back("remove"), exists = false; }
  bool Exists() const override { return exists; }
  std::vector<std::string> log;
  bool exists = true;
};

struct FakeLoop : MainLoop {
  void Quit() override { ++quits; }
  int quits = 0;
};

// Thrown by the exit hook in place of ending the process, so a test can catch it and read the
// code.
struct Ended {
  int code;
};

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    const auto& f = scope_.folder();
    // The settings file alternates name and value lines, each ending in CR LF; Timeout starts at
    // 30.
    f.Write("Quibrel.cini", "CURRENT LOCALIZATION\r\nEnglish\r\ncurrentskin\r\nStandard\r\nTimeout\r\n30\r\n");
    f.Write("localization/English.loc", LocFile("en:"));
    f.Write("localization/French.loc", LocFile("fr:"));
    f.Write("localization/Broken.loc", LocFile("xx:", "m2Str"));
    for (const char* skin : {"Standard", "Vampire"})
      for (const char* language : {"English", "French"})
        f.Write(std::string("skins/") + skin + "/" + language + "/question/run.htm",
                std::string(skin) + " " + language);
    // English is loaded before every test, giving a language that later switches can be compared
    // with and fall back to.
    commands_.LoadTexts("English");
  }

  std::string Setting(const std::string& name) {
    // Rereads the file on each call, so it shows what the last command wrote to disk.
    return SIniFileClass(scope_.folder() / "Quibrel.cini").GetString(name);
  }

  ProgramFolderScope scope_;
  TeachingFlags flags_;
  std::recursive_mutex teaching_lock_, menu_lock_, restart_lock_;
  ScriptedDesktop desktop_;
  FakePages pages_{flags_};
  FakeAbout about_;
  FakeTray tray_;
  FakeLoop loop_;
  FakeTeaching teaching_;
  Texts texts_;
  // Built last from the members above, as members initialise in declaration order; desktop_ fills
  // three of the Desktop roles, and the exit hook throws Ended instead of ending the process.
  Commands commands_{Desktop{desktop_, pages_, desktop_, about_, tray_, loop_, desktop_,
                             [](int code) { throw Ended{code}; }},
                     DataFolders::InProgramFolder(scope_.folder().str()),
                     flags_,
                     CommandLocks{teaching_lock_, menu_lock_, restart_lock_},
                     teaching_,
                     texts_,
                     CurrentSettings{"English", "Standard"}};
};

// During the run the window reads open and teaching held off; afterwards both are given back,
// page_mode stays KnowledgeManager, and no box was shown.
TEST_F(CommandsTest, KnowledgeManagerHoldsTheTeachingStateWhileOpen) {
  flags_.set_teaching_enabled(true);
  commands_.KnowledgeManager();
  ASSERT_EQ(pages_.runs.size(), 1u);
  EXPECT_EQ(pages_.runs[0].mode, PageMode::KnowledgeManager);
  EXPECT_TRUE(pages_.runs[0].window_open);
  EXPECT_FALSE(pages_.runs[0].teaching_enabled);
  EXPECT_EQ(flags_.page_mode(), PageMode::KnowledgeManager);
  EXPECT_FALSE(flags_.window_open());
  EXPECT_TRUE(flags_.teaching_enabled());
  EXPECT_TRUE(desktop_.boxes().empty());
}

// Studying goes on around the manager: no question while it is open, the taught tree followed
// again before the hold ends, and studying over when that tree went.
TEST_F(CommandsTest, KnowledgeManagerWhileTeachingHoldsQuestionsInsteadOfStopping) {
  flags_.set_teaching_enabled(true);
  flags_.set_education_running(true);
  // The left click opens the same manager; with education running it neither stops teaching nor
  // asks, and follows the taught tree once.
  commands_.TrayLeftClick();
  ASSERT_EQ(pages_.runs.size(), 1u);
  EXPECT_TRUE(pages_.runs[0].window_open);
  EXPECT_FALSE(pages_.runs[0].teaching_enabled);
  EXPECT_TRUE(desktop_.boxes().empty());
  EXPECT_EQ(teaching_.stops, 0);
  EXPECT_EQ(teaching_.follows, 1);
  EXPECT_TRUE(flags_.education_running());
  EXPECT_FALSE(flags_.window_open());
  EXPECT_TRUE(flags_.teaching_enabled());

  // With the tree gone and the run failing, the follow still happens, its false result ends
  // education, and the error still reaches the caller.
  teaching_.tree_gone = true;
  pages_.fail = true;  // a failing manager still hands studying back to the taught tree
  EXPECT_THROW(commands_.KnowledgeManager(), ErrorMessage);
  EXPECT_EQ(teaching_.follows, 2);
  EXPECT_FALSE(flags_.education_running());

  pages_.fail = false;
  commands_.KnowledgeManager();  // nothing taught: nothing to follow
  EXPECT_EQ(teaching_.follows, 2);
}

// With a window already open, each of the three entry points only presents it: no run, no restart,
// and the window flag stays set.
TEST_F(CommandsTest, AnOpenWindowIsOnlyBroughtForward) {
  flags_.set_window_open(true);
  flags_.set_education_running(true);
  commands_.KnowledgeManager();
  commands_.GetQuestion();
  commands_.TrayLeftClick();
  EXPECT_TRUE(pages_.runs.empty());
  EXPECT_EQ(teaching_.restarts, 0);
  EXPECT_GE(pages_.presents, 3);
  EXPECT_TRUE(flags_.window_open());
}

TEST_F(CommandsTest, AFailingWindowStillGivesTheTeachingStateBack) {
  pages_.fail = true;
  // Even when the run throws, window_open is cleared and teaching_enabled is set back to true.
  EXPECT_THROW(commands_.KnowledgeManager(), ErrorMessage);
  EXPECT_FALSE(flags_.window_open());
  EXPECT_TRUE(flags_.teaching_enabled());
}

TEST_F(CommandsTest, StopEducationOnlyOnYes) {
  flags_.set_education_running(true);
  pages_.open = true;  // the question window
  flags_.set_page_mode(PageMode::Question);
  // The No answer leaves everything as it was; the later Yes stops teaching, closes the question
  // window and releases the kept engine.
  desktop_.Answer(BoxAnswer::No);
  commands_.StopEducation();
  EXPECT_EQ(teaching_.stops, 0);
  EXPECT_EQ(pages_.closes, 0);
  EXPECT_EQ(pages_.releases, 0);
  EXPECT_TRUE(flags_.education_running());

  desktop_.Answer(BoxAnswer::Yes);
  commands_.StopEducation();
  EXPECT_EQ(teaching_.stops, 1);
  EXPECT_EQ(pages_.closes, 1);
  EXPECT_EQ(pages_.releases, 1);  // no question follows: the kept web engine goes
  EXPECT_FALSE(flags_.education_running());
  EXPECT_FALSE(flags_.window_open());
  EXPECT_TRUE(flags_.teaching_enabled());
  // The confirmation read here is box 1, since the No round showed box 0; the caption key is spelt
  // as the language file spells it.
  EXPECT_EQ(desktop_.boxes()[1].caption, "en:stop_eduction");
  EXPECT_EQ(desktop_.boxes()[1].text, "en:stop_education_message");
}

// Stopping from the tray while the manager is open: the manager stays, and its hold on teaching
// is not given back under it.
TEST_F(CommandsTest, StopEducationLeavesAnOpenManagerAndItsHold) {
  flags_.set_education_running(true);
  flags_.set_page_mode(PageMode::KnowledgeManager);
  flags_.set_window_open(true);
  pages_.open = true;
  desktop_.Answer(BoxAnswer::Yes);
  commands_.StopEducation();
  EXPECT_EQ(teaching_.stops, 1);
  // The open window is the manager, not a question, so it is not closed and window_open stays set.
  EXPECT_EQ(pages_.closes, 0);
  EXPECT_FALSE(flags_.education_running());
  EXPECT_TRUE(flags_.window_open());
}

TEST_F(CommandsTest, GetQuestionRestartsTheWorker) {
  flags_.set_education_running(true);
  // Goes through Run by command id; after the restart the window flag is clear and teaching
  // enabled.
  commands_.Run(command::kGetQuestion);
  EXPECT_EQ(teaching_.restarts, 1);
  EXPECT_FALSE(flags_.window_open());
  EXPECT_TRUE(flags_.teaching_enabled());
}

TEST_F(CommandsTest, AnswerNowBringsOnlyAnOpenQuestionForward) {
  struct Case {
    bool open;
    PageMode mode;
    int presents;
  };
  // Only an open window in Question mode is presented; the manager and a closed question are not.
  const Case cases[] = {{true, PageMode::Question, 1},
                        {true, PageMode::KnowledgeManager, 0},
                        {false, PageMode::Question, 0}};
  for (const Case& c : cases) {
    pages_.presents = 0;
    pages_.open = c.open;
    flags_.set_page_mode(c.mode);
    commands_.Run(command::kAnswerNow);
    // The streamed values name the failing case.
    EXPECT_EQ(pages_.presents, c.presents) << c.open << static_cast<int>(c.mode);
  }
}

TEST_F(CommandsTest, PeriodCommandsWriteTheSetting) {
  // Each period command sets the teaching period and writes the same seconds to Timeout as decimal
  // text.
  for (const PeriodChoice& p : kPeriods) {
    commands_.Run(p.command);
    EXPECT_EQ(teaching_.period, p.seconds);
    EXPECT_EQ(Setting("Timeout"), std::to_string(p.seconds));
  }
  // Taken also while a window is open.
  flags_.set_window_open(true);
  // 32781 is the five-minute item, so 300 is written even with a window open.
  commands_.Run(32781);
  EXPECT_EQ(Setting("Timeout"), "300");
}

TEST_F(CommandsTest, PeriodWithoutItsSettingFails) {
  // The rewritten settings file has no Timeout row, so the write throws ErrorCode and the settings
  // class logs the failure.
  scope_.folder().Write("Quibrel.cini", "CURRENT LOCALIZATION\r\nEnglish\r\ncurrentskin\r\nStandard\r\n");
  EXPECT_THROW(commands_.SetPeriod(60), ErrorCode);
  EXPECT_NE(scope_.Log().find("SIniFileClass"), std::string::npos);
}

TEST_F(CommandsTest, LanguageReloadsTextsAndWritesTheSetting) {
  // Switching to French reloads both narrow and wide texts, writes the setting and updates the
  // menu state.
  commands_.Run(command::kFrench);
  EXPECT_EQ(texts_.Narrow("m1Str"), "fr:m1Str");
  EXPECT_EQ(texts_.Wide("YES"), u"fr:YES");
  EXPECT_EQ(Setting("CURRENT LOCALIZATION"), "French");
  EXPECT_EQ(commands_.CurrentMenuState().language, "French");
  // Only texts change: no skin files are copied.
  EXPECT_FALSE(std::filesystem::exists(scope_.folder() / "html"));
}

// The start box of a store that cannot be written says what is wrong, and a planted link as
// the lock file is named as such, not as a read-only disk.
TEST_F(CommandsTest, AReadOnlyStoreBoxSaysWhyAndWhatToDo) {
  // The knowledge folder exists but holds no lock on the first call; on the second, lock is a
  // symbolic link, and that call's box gives its own message.
  std::filesystem::create_directories(scope_.folder() / "knowledge");
  commands_.NoteReadOnlyStore();
  std::filesystem::create_symlink("/dev/null", scope_.folder() / "knowledge/lock");
  commands_.NoteReadOnlyStore();
  ASSERT_EQ(desktop_.boxes().size(), 2u);
  EXPECT_EQ(desktop_.boxes()[0].caption, "en:read_only_store_caption");
  EXPECT_EQ(desktop_.boxes()[0].text, "en:read_only_store_message");
  EXPECT_EQ(desktop_.boxes()[1].text, "en:lock_is_link_message");
}

TEST_F(CommandsTest, LanguageAndSkinRefusedWhileAWindowIsOpen) {
  // Both switches are refused with the same box while a window is open, and neither the texts nor
  // the settings change.
  flags_.set_window_open(true);
  commands_.Run(command::kFrench);
  commands_.Run(command::kVampire);
  EXPECT_EQ(texts_.Narrow("m1Str"), "en:m1Str");
  EXPECT_EQ(Setting("CURRENT LOCALIZATION"), "English");
  EXPECT_EQ(Setting("currentskin"), "Standard");
  ASSERT_EQ(desktop_.boxes().size(), 2u);
  for (const auto& box : desktop_.boxes()) {
    EXPECT_EQ(box.caption, "en:cant_access_skins_caption");
    EXPECT_EQ(box.text, "en:cant_access_skins_message");
  }
}

TEST_F(CommandsTest, ALanguageMissingAKeyEndsTheProgram) {
  try {
    // The exit hook throws Ended, so reaching FAIL means SetLanguage returned without ending the
    // program.
    commands_.SetLanguage("Broken");
    FAIL() << "the program did not end";
  } catch (const Ended& ended) {
    EXPECT_EQ(ended.code, 1);
  }
  ASSERT_EQ(desktop_.boxes().size(), 1u);
  // The box uses fixed English words, not loaded texts, and the log names the missing key and the
  // application's own record.
  EXPECT_EQ(desktop_.boxes()[0].caption, "Quibrel Error");
  EXPECT_EQ(desktop_.boxes()[0].text,
            "Error loading program files. Reinstalling the program can fix this error");
  const std::string log = scope_.Log();
  EXPECT_NE(log.find("m2Str"), std::string::npos);
  EXPECT_NE(log.find(".\\Application line 256: Localization loading error occured"), std::string::npos);
  // The setting keeps the language that works.
  EXPECT_EQ(Setting("CURRENT LOCALIZATION"), "English");
}

TEST_F(CommandsTest, SkinCopiesBothLanguagesAndWritesTheSetting) {
  // A skin is copied for both languages into html, not only for the current one.
  commands_.Run(command::kVampire);
  EXPECT_EQ(scope_.folder().Read("html/English/question/run.htm"), "Vampire English");
  EXPECT_EQ(scope_.folder().Read("html/French/question/run.htm"), "Vampire French");
  EXPECT_EQ(Setting("currentskin"), "Vampire");
  EXPECT_EQ(commands_.CurrentMenuState().skin, "Vampire");
}

TEST_F(CommandsTest, UnknownSkinCopiesNothingAndIsNamedInTheLog) {
  // An unknown skin copies nothing, and NoteUnknownSkin stays silent for Vampire, which has a
  // folder, but logs Gothic by name.
  Commands::CopySkin(DataFolders::InProgramFolder(scope_.folder().str()), "Gothic");
  EXPECT_FALSE(std::filesystem::exists(scope_.folder() / "html/English"));
  Commands::NoteUnknownSkin("Vampire");
  EXPECT_EQ(scope_.Log(), "");
  Commands::NoteUnknownSkin("Gothic");
  EXPECT_NE(scope_.Log().find("Unknown skin \"Gothic\""), std::string::npos) << scope_.Log();
}

TEST_F(CommandsTest, HelpStartsTheViewerInTheCurrentLanguage) {
  // Help is started twice, with the language in force each time: the program is PagrinBrowser in
  // the program folder, the first argument the help page, then four fixed values.
  commands_.Run(command::kHelp);
  commands_.Run(command::kFrench);
  commands_.Run(command::kHelp);
  ASSERT_EQ(desktop_.starts().size(), 2u);
  EXPECT_EQ(desktop_.starts()[0].program, scope_.folder() / "PagrinBrowser");
  EXPECT_EQ(desktop_.starts()[0].arguments,
            (std::vector<std::string>{"help/Help_English.htm", "NULL", "0", "800", "750"}));
  EXPECT_EQ(desktop_.starts()[1].arguments,
            (std::vector<std::string>{"help/Help_French.htm", "NULL", "0", "800", "750"}));
}

TEST_F(CommandsTest, ExitClosesEverythingAndStopsTeaching) {
  // Exit closes the page and about windows, removes the tray icon, unbinds once, stops teaching,
  // quits the loop and leaves teaching disabled.
  pages_.open = true;
  flags_.set_education_running(true);
  flags_.set_teaching_enabled(true);
  commands_.Run(command::kExit);
  EXPECT_EQ(pages_.closes, 1);
  EXPECT_EQ(about_.closes, 1);
  EXPECT_EQ(tray_.log, std::vector<std::string>{"remove"});
  EXPECT_EQ(desktop_.unbinds(), 1);
  EXPECT_EQ(teaching_.stops, 1);
  EXPECT_EQ(loop_.quits, 1);
  EXPECT_FALSE(flags_.teaching_enabled());
}

// With no notification area the tray's Exit is out of reach: the box that says so, and closing
// the Knowledge Manager afterwards, offer to quit. A panel that shows the icon by then asks no more.
TEST_F(CommandsTest, WithoutATrayTheBoxAndTheManagerOfferQuit) {
  bool shown = false;
  // A Quit answer to the first box quits without opening the manager.
  desktop_.Answer(BoxAnswer::Quit);
  commands_.NoNotificationArea([&] { return shown; });
  EXPECT_EQ(desktop_.boxes().back().buttons, BoxButtons::OkQuit);
  EXPECT_EQ(desktop_.boxes().back().text, "en:no_tray_message");
  EXPECT_TRUE(pages_.runs.empty());
  EXPECT_EQ(loop_.quits, 1);

  // OK: the manager opens; closing it asks again, and OK keeps the trainer running.
  desktop_.Answer(BoxAnswer::Ok);
  // Two answers are queued: one for the box before the manager opens, one for the box after it
  // closes.
  desktop_.Answer(BoxAnswer::Ok);
  commands_.NoNotificationArea([&] { return shown; });
  EXPECT_EQ(pages_.runs.size(), 1u);
  EXPECT_EQ(desktop_.boxes().back().text, "en:no_tray_closed_message");
  EXPECT_EQ(loop_.quits, 1);
  // Opening the manager directly also asks on close while no icon is shown; Quit there quits.
  desktop_.Answer(BoxAnswer::Quit);
  commands_.KnowledgeManager();
  EXPECT_EQ(pages_.runs.size(), 2u);
  EXPECT_EQ(loop_.quits, 2);

  // Once the panel shows the icon, closing the manager shows no box and no queued answer is left
  // over.
  shown = true;
  const size_t boxes = desktop_.boxes().size();
  commands_.KnowledgeManager();
  EXPECT_EQ(desktop_.boxes().size(), boxes);
  EXPECT_EQ(desktop_.unanswered(), 0u);
}

TEST_F(CommandsTest, TrayIconIsPutBackByTheTimer) {
  // With an icon present, the refresh removes and recreates it; with none, the second refresh only
  // creates it.
  commands_.RefreshTrayIcon();
  tray_.exists = false;
  commands_.RefreshTrayIcon();
  EXPECT_EQ(tray_.log, (std::vector<std::string>{"remove", "create Quibrel", "create Quibrel"}));
}

TEST_F(CommandsTest, PauseItemsHoldTeachingBackUntilResumedOrAskedFor) {
  StudySettings settings;
  // QuietTimes is given a file in the program folder, and SetQuietTimes hands it to commands_ with
  // a callback that counts changes.
  QuietTimes quiet(settings, scope_.folder() / "Quibrel.pause");
  int changes = 0;
  commands_.SetQuietTimes(&quiet, [&] { ++changes; });
  // Each bound allows five seconds past the pause's length for the time the command takes; the
  // tomorrow pause may end anywhere from a second to a day ahead.
  const std::time_t now = std::time(nullptr);
  const struct {
    int command;
    std::time_t least, most;
  } cases[] = {
      {command::kPause15Minutes, now + 15 * 60, now + 15 * 60 + 5},
      {command::kPauseHour, now + 3600, now + 3600 + 5},
      {command::kPauseUntilTomorrow, now + 1, now + 24 * 3600 + 5},
  };
  for (const auto& c : cases) {
    commands_.Run(c.command);
    const std::time_t until = quiet.PausedUntil(now);
    EXPECT_GE(until, c.least) << c.command;
    EXPECT_LE(until, c.most) << c.command;
    // While paused, the ninth item is labelled paused_until and its fifth child is enabled.
    const std::vector<MenuItem> menu = commands_.TrayRightClick();
    EXPECT_EQ(menu[8].label, "en:paused_until");
    EXPECT_TRUE(menu[8].children[4].enabled);
  }
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(pages_.releases, 3) << "a pause keeps no web engine warm";
  commands_.Run(command::kResumeTeaching);
  EXPECT_EQ(quiet.PausedUntil(now), 0);
  EXPECT_EQ(commands_.TrayRightClick()[8].label, "en:pause_menu");
  EXPECT_EQ(changes, 4);

  // Get Question is a request for a question now: it ends the pause.
  commands_.Run(command::kPauseHour);
  flags_.set_education_running(true);
  commands_.Run(command::kGetQuestion);
  EXPECT_EQ(quiet.PausedUntil(now), 0);
  EXPECT_EQ(teaching_.restarts, 1);
  // The pause and its end by Get Question are two changes, taking the count from 4 to 6.
  EXPECT_EQ(changes, 6);
}

TEST_F(CommandsTest, RightClickMenuFollowsTheState) {
  // With period 300 and education running, the first item is the manager label, Stop is enabled,
  // and the fifth period child is checked.
  teaching_.period = 300;
  flags_.set_education_running(true);
  const std::vector<MenuItem> menu = commands_.TrayRightClick();
  EXPECT_EQ(menu[0].label, "en:m1Str");
  EXPECT_TRUE(menu[1].enabled);
  EXPECT_TRUE(menu[7].children[4].checked);  // 5 min
}

TEST_F(CommandsTest, ConfirmAnswersToggleWritesTheSettingAndTheCheckMark) {
  // Finds the item by command rather than position and returns its check mark, failing the test if
  // it is absent.
  const auto checked = [&] {
    for (const MenuItem& item : commands_.TrayRightClick())
      if (item.command == command::kConfirmAnswers) return item.checked;
    ADD_FAILURE() << "no item";
    return false;
  };
  EXPECT_TRUE(checked());
  // The test's settings file predates the name: the first toggle adds it.
  commands_.Run(command::kConfirmAnswers);
  EXPECT_FALSE(commands_.settings().confirm_answers);
  EXPECT_FALSE(checked());
  EXPECT_EQ(Setting("Confirm answers"), "0");
  // Adding the new row leaves the other rows as they were.
  EXPECT_EQ(Setting("Timeout"), "30");
  commands_.Run(command::kConfirmAnswers);
  EXPECT_TRUE(checked());
  EXPECT_EQ(Setting("Confirm answers"), "1");

  // A settings file that cannot be read keeps the setting as it was, and says why.
  std::filesystem::remove(scope_.folder() / "Quibrel.cini");
  EXPECT_THROW(commands_.Run(command::kConfirmAnswers), ErrorCode);
  // The failed write leaves the setting true, as the second toggle left it.
  EXPECT_TRUE(commands_.settings().confirm_answers);
}

}  // namespace
}  // namespace quibrel::app
