/*
 * Tests the crash path: ErrorReportLink builds a mailto link whose body is the percent-encoded
 * error log, cut to its latest whole records when too long, and HandleCrash and RunGuarded log an
 * unknown error, show a box in the loaded language, and then either start the mail link or offer
 * to open the log's folder. RetireTeaching is checked to take the teaching locks that are free and
 * keep them, without waiting on a lock another thread holds.
 */
#include "app/CrashHandler.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/AppRoot.h"
#include "app/Application.h"
#include "app/TeachingLocks.h"
#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "teaching/TeachingFlags.h"
#include "tests/support/ScriptedDesktop.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

using testing::ProgramFolderScope;
using testing::ScriptedDesktop;

constexpr char kAddress[] = "quibrel-errors@norvale.example";
// The fixed start of each link: address, encoded subject, then body=, to which each expected body
// is appended.
constexpr char kHead[] = "mailto:quibrel-errors@norvale.example?subject=Quibrel%20error%20occured&body=";

// Decodes %XX escapes; anything else as it stands.
std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the %; a % in either of the last two places is copied as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(ErrorReportLink, EncodesWhatTheMailLinkReserves) {
  struct Case {
    std::string log;
    std::string body;
  };
  // Unreserved characters pass; &, %, #, CR, LF, space, ? and = are encoded; the two UTF-8 bytes
  // of é are each encoded, with upper-case hex.
  const Case cases[] = {
      {"", ""},
      {"plain-text_1.2~", "plain-text_1.2~"},
      {"a&b", "a%26b"},
      {"100%", "100%25"},
      {"#3", "%233"},
      {"line\r\nnext\n", "line%0D%0Anext%0A"},
      {"a b?c=d", "a%20b%3Fc%3Dd"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(ErrorReportLink(kAddress, c.log, "/p/errorlog.txt"), kHead + c.body);
  }
}

TEST(ErrorReportLink, AHugeLogKeepsItsLatestRecordsWithinTheLimit) {
  std::string log;
  // 20000 records, each with an & that the link turns into %26.
  for (int i = 0; i < 20000; ++i) log += "record " + std::to_string(i) + " & more\r\n";
  const std::string link = ErrorReportLink(kAddress, log, "/p/errorlog.txt");
  EXPECT_LE(link.size(), kMaxMailLinkBytes);
  const std::string body = Decode(link.substr(std::string(kHead).size()));
  // The cut body starts with a note naming the whole log's path and still holds the last record.
  EXPECT_EQ(body.rfind("[earlier records left out; the whole log is /p/errorlog.txt]\r\n", 0), 0u);
  EXPECT_NE(body.find("record 19999 & more\r\n"), std::string::npos);
  // It starts on a whole record line.
  EXPECT_EQ(body.substr(body.find("]\r\n") + 3, 7), "record ");
}

// An address cannot add a header or a second recipient to the mail.
TEST(ErrorReportLink, TheAddressIsEncodedButItsAt) {
  // Only the @ stays; ?, = and & in the address are encoded, so none of them can start the query
  // or add a field.
  EXPECT_EQ(ErrorReportLink("a@b.example?bcc=c@d.example&x", "", "/p/errorlog.txt"),
            "mailto:a@b.example%3Fbcc%3Dc@d.example%26x?subject=Quibrel%20error%20occured&body=");
}

TEST(CrashHandler, LogsTellsAndMailsTheWholeLog) {
  ProgramFolderScope scope;
  AppRoot root(DataFolders::InProgramFolder(scope.folder().str()));
  // The settings row gives the report address; one record is logged first, so the mailed body
  // holds both it and the handler's own record.
  scope.folder().Write("Quibrel.cini", std::string("ErrorReportMail\r\n") + kAddress + "\r\n");
  LogError("secondary\\X\\X", ErrorLogPath(), 7, "first & #1 100%");
  ScriptedDesktop desktop;
  bool before = false;
  // HandleCrash returns code 1 and runs the callback it is given.
  EXPECT_EQ(HandleCrash(root, desktop, desktop, [&] { before = true; }), 1);
  EXPECT_TRUE(before);
  const std::string log = scope.Log();
  EXPECT_NE(log.find(".\\Application line 389: Unknown error occured"), std::string::npos);
  ASSERT_EQ(desktop.boxes().size(), 1u);
  EXPECT_EQ(desktop.boxes()[0].caption, "Quibrel");
  EXPECT_EQ(desktop.boxes()[0].text, "An internal error occured, please inform Norvale about this error");
  ASSERT_EQ(desktop.starts().size(), 1u);
  const std::string link = desktop.starts()[0].arguments[0];
  ASSERT_EQ(link.rfind(kHead, 0), 0u);
  // The decoded body equals the whole log file.
  EXPECT_EQ(Decode(link.substr(std::string(kHead).size())), log);
}

// In French the crash box is French, in both of its forms; the English words stand only while no
// language is loaded.
TEST(CrashHandler, TheBoxSpeaksTheLoadedLanguage) {
  // Run once with no settings file and once with an address: the box starts with the French
  // message either way, and the full text is checked only without an address.
  for (const char* settings : {"", "ErrorReportMail\r\na@b.example\r\n"}) {
    SCOPED_TRACE(settings);
    ProgramFolderScope scope;
    AppRoot root(DataFolders::InProgramFolder(scope.folder().str()));
    root.texts().SetNarrow("crash_message", "Erreur interne");
    root.texts().SetNarrow("crash_log_is", "Le journal est");
    root.texts().SetNarrow("crash_open_folder", "Ouvrir son dossier ?");
    if (*settings) scope.folder().Write("Quibrel.cini", settings);
    ScriptedDesktop desktop;
    desktop.Answer(BoxAnswer::No);
    HandleCrash(root, desktop, desktop);
    ASSERT_FALSE(desktop.boxes().empty());
    const std::string text = desktop.boxes()[0].text;
    EXPECT_EQ(text.rfind("Erreur interne", 0), 0u) << text;
    if (!*settings) {
      EXPECT_EQ(text, "Erreur interne\n\nLe journal est " + ErrorLogPath() + "\n\nOuvrir son dossier ?");
    }
  }
}

TEST(CrashHandler, MissingSettingsEndTheStartWithBothRecords) {
  ProgramFolderScope scope;
  AppRoot root(DataFolders::InProgramFolder(scope.folder().str()));
  ScriptedDesktop desktop;
  const int code = RunGuarded(
      [&] {
        // ReadSettings finds no settings file and throws; RunGuarded returns 1, and the log holds
        // the settings error before its own unknown error.
        Application::ReadSettings(scope.folder().str());
        return 0;
      },
      root, desktop, desktop);
  EXPECT_EQ(code, 1);
  const std::string log = scope.Log();
  const size_t settings = log.find("SIniFileClass");
  const size_t unknown = log.find("Unknown error occured");
  ASSERT_NE(settings, std::string::npos);
  ASSERT_NE(unknown, std::string::npos);
  EXPECT_LT(settings, unknown);
}

// With no one to mail, the box says where the log is and the user may open its folder.
TEST(CrashHandler, WithoutAReportAddressTheBoxShowsWhereTheLogIs) {
  // Three ways to have no address, no file, no row and an empty row, each answered Yes and No.
  for (const char* settings : {"", "Timeout\r\n30\r\n", "ErrorReportMail\r\n\r\n"}) {
    for (BoxAnswer answer : {BoxAnswer::Yes, BoxAnswer::No}) {
      SCOPED_TRACE(settings);
      ProgramFolderScope scope;
      AppRoot root(DataFolders::InProgramFolder(scope.folder().str()));
      if (*settings) scope.folder().Write("Quibrel.cini", settings);
      ScriptedDesktop desktop;
      desktop.Answer(answer);
      EXPECT_EQ(HandleCrash(root, desktop, desktop), 1);
      ASSERT_EQ(desktop.boxes().size(), 1u);
      EXPECT_EQ(desktop.boxes()[0].caption, "Quibrel");
      EXPECT_EQ(desktop.boxes()[0].buttons, BoxButtons::YesNo);
      EXPECT_NE(desktop.boxes()[0].text.find(ErrorLogPath()), std::string::npos);
      if (answer == BoxAnswer::Yes) {
        ASSERT_EQ(desktop.starts().size(), 1u);
        const std::string log = ErrorLogPath();
        // Yes starts a file URL of the log's folder: the path up to and including its last slash.
        EXPECT_EQ(desktop.starts()[0].arguments[0], "file://" + log.substr(0, log.rfind('/') + 1));
      } else {
        EXPECT_TRUE(desktop.starts().empty());
      }
      EXPECT_EQ(scope.Log().find("SIniFileClass"), std::string::npos) << "an unset address is no error";
    }
  }
}

TEST(CrashHandler, AnUnwritableLogStillTellsTheUser) {
  ProgramFolderScope scope;
  AppRoot root(DataFolders::InProgramFolder(scope.folder().str()));
  // The program folder now names a folder that does not exist, so the log cannot be written; the
  // thrown int still gives one box and code 1.
  SetProgramFolder(scope.folder().str() + "missing/");
  ScriptedDesktop desktop;
  desktop.Answer(BoxAnswer::No);
  EXPECT_EQ(RunGuarded([]() -> int { throw 42; }, root, desktop, desktop), 1);
  EXPECT_EQ(desktop.boxes().size(), 1u);
}

TEST(CrashHandler, ANormalEndPassesItsCodeThrough) {
  // Empty folders suffice when nothing fails: the code passes through and no box shows.
  const AppRoot root(DataFolders{});
  ScriptedDesktop desktop;
  EXPECT_EQ(RunGuarded([] { return 0; }, root, desktop, desktop), 0);
  EXPECT_TRUE(desktop.boxes().empty());
}

// The handler's first step keeps every other thread out of teaching for the rest of the
// process, and never waits for a lock another thread holds.
TEST(RetireTeaching, TakesTheFreeLocksForGoodAndSkipsAHeldOne) {
  TeachingFlags flags;
  flags.set_teaching_enabled(true);
  TeachingLocks locks;
  std::mutex held_mutex;
  // The test holds held_mutex, so the holder thread keeps the menu lock until keep_holding is
  // released.
  std::unique_lock<std::mutex> keep_holding(held_mutex);
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> menu(locks.menu);
    std::lock_guard<std::mutex> wait_for_the_test(held_mutex);
  });
  while (locks.menu.try_lock()) locks.menu.unlock();  // until the holder has it
  // Runs while another thread holds menu; it must return rather than block, and leaves teaching
  // disabled.
  RetireTeaching(flags, locks);
  EXPECT_FALSE(flags.teaching_enabled());
  keep_holding.unlock();
  holder.join();
  // A fresh thread checks ownership, since the test thread could take again a recursive lock it
  // already holds.
  std::thread other([&] {
    EXPECT_FALSE(locks.teaching.try_lock());
    EXPECT_FALSE(locks.restart.try_lock());
    // The menu lock was busy when the handler ran; it stayed someone else's to take.
    EXPECT_TRUE(locks.menu.try_lock());
    locks.menu.unlock();
  });
  other.join();
  // RetireTeaching took these on the test thread, so they are released here.
  locks.teaching.unlock();
  locks.restart.unlock();
}

}  // namespace
}  // namespace quibrel::app
