#include "app/CrashHandler.h"

#include <gtest/gtest.h>

#include "app/Application.h"
#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "tests/support/ScriptedDesktop.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

using testing::ProgramFolderScope;
using testing::ScriptedDesktop;

constexpr char kHead[] = "mailto:quibrel-errors@norvale.example?subject=Quibrel%20error%20occured&body=";

// Decodes %XX escapes; anything else as it stands.
std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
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
    EXPECT_EQ(ErrorReportLink(c.log, "/p/errorlog.txt"), kHead + c.body);
  }
}

TEST(ErrorReportLink, AHugeLogKeepsItsLatestRecordsWithinTheLimit) {
  std::string log;
  for (int i = 0; i < 20000; ++i) log += "record " + std::to_string(i) + " & more\r\n";
  const std::string link = ErrorReportLink(log, "/p/errorlog.txt");
  EXPECT_LE(link.size(), kMaxMailLinkBytes);
  const std::string body = Decode(link.substr(std::string(kHead).size()));
  EXPECT_EQ(body.rfind("[earlier records left out; the whole log is /p/errorlog.txt]\r\n", 0), 0u);
  EXPECT_NE(body.find("record 19999 & more\r\n"), std::string::npos);
  // It starts on a whole record line.
  EXPECT_EQ(body.substr(body.find("]\r\n") + 3, 7), "record ");
}

TEST(CrashHandler, LogsTellsAndMailsTheWholeLog) {
  ProgramFolderScope scope;
  LogError("secondary\\X\\X", ErrorLogPath(), 7, "first & #1 100%");
  ScriptedDesktop desktop;
  bool before = false;
  EXPECT_EQ(HandleCrash(desktop, desktop, [&] { before = true; }), 1);
  EXPECT_TRUE(before);
  const std::string log = scope.Log();
  EXPECT_NE(log.find(".\\Application line 389: Unknown error occured"), std::string::npos);
  ASSERT_EQ(desktop.boxes().size(), 1u);
  EXPECT_EQ(desktop.boxes()[0].caption, "Quibrel");
  EXPECT_EQ(desktop.boxes()[0].text, "An internal error occured, please inform Norvale about this error");
  ASSERT_EQ(desktop.starts().size(), 1u);
  const std::string link = desktop.starts()[0].arguments[0];
  ASSERT_EQ(link.rfind(kHead, 0), 0u);
  EXPECT_EQ(Decode(link.substr(std::string(kHead).size())), log);
}

TEST(CrashHandler, MissingSettingsEndTheStartWithBothRecords) {
  ProgramFolderScope scope;
  ScriptedDesktop desktop;
  const int code = RunGuarded(
      [&] {
        Application::ReadSettings(scope.folder().str());
        return 0;
      },
      desktop, desktop);
  EXPECT_EQ(code, 1);
  const std::string log = scope.Log();
  const size_t settings = log.find("SIniFileClass");
  const size_t unknown = log.find("Unknown error occured");
  ASSERT_NE(settings, std::string::npos);
  ASSERT_NE(unknown, std::string::npos);
  EXPECT_LT(settings, unknown);
  EXPECT_EQ(Decode(desktop.starts()[0].arguments[0].substr(std::string(kHead).size())), log);
}

TEST(CrashHandler, AnUnwritableLogStillTellsTheUser) {
  ProgramFolderScope scope;
  SetProgramFolder(scope.folder().str() + "missing/");
  ScriptedDesktop desktop;
  EXPECT_EQ(RunGuarded([]() -> int { throw 42; }, desktop, desktop), 1);
  EXPECT_EQ(desktop.boxes().size(), 1u);
  ASSERT_EQ(desktop.starts().size(), 1u);
  EXPECT_EQ(desktop.starts()[0].arguments[0], kHead);
}

TEST(CrashHandler, ANormalEndPassesItsCodeThrough) {
  ScriptedDesktop desktop;
  EXPECT_EQ(RunGuarded([] { return 0; }, desktop, desktop), 0);
  EXPECT_TRUE(desktop.boxes().empty());
}

}  // namespace
}  // namespace quibrel::app
