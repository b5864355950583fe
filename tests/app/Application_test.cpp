#include "app/Application.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

using testing::ProgramFolderScope;

TEST(Application, ReadsTheThreeSettings) {
  struct Case {
    std::string timeout_lines;
    int32_t period;
  };
  const Case cases[] = {
      {"Timeout\r\n300\r\n", 300},
      {"Timeout\r\n\r\n", 0},  // empty
      {"", 0},                 // absent
  };
  for (const Case& c : cases) {
    ProgramFolderScope scope;
    scope.folder().Write("Quibrel.cini",
                         "CURRENT LOCALIZATION\r\nFrench\r\ncurrentskin\r\nVampire\r\n" + c.timeout_lines);
    const StartSettings settings = Application::ReadSettings(scope.folder().str());
    EXPECT_EQ(settings.language, "French");
    EXPECT_EQ(settings.skin, "Vampire");
    EXPECT_EQ(settings.period, c.period);
  }
  ProgramFolderScope scope;
  EXPECT_THROW(Application::ReadSettings(scope.folder().str()), ErrorCode);
}

TEST(Application, CleanUpLeavesNoPagesAndAnEmptyWorkingCopy) {
  ProgramFolderScope scope;
  const auto& f = scope.folder();
  f.Write("temp/run.htm", "x");
  f.Write("temp/frames/source.htm", "x");
  f.Write("html/English/question/run.htm", "x");
  f.Write("errorlog.txt", "old run");
  Application::CleanUp(f.str());
  EXPECT_TRUE(std::filesystem::is_directory(f / "temp/frames"));
  EXPECT_FALSE(std::filesystem::exists(f / "temp/run.htm"));
  EXPECT_FALSE(std::filesystem::exists(f / "temp/frames/source.htm"));
  EXPECT_TRUE(std::filesystem::is_directory(f / "html"));
  EXPECT_TRUE(std::filesystem::is_empty(f / "html"));

  Application::ResetErrorLog(f.str());
  EXPECT_FALSE(std::filesystem::exists(f / "errorlog.txt"));
}

}  // namespace
}  // namespace quibrel::app
