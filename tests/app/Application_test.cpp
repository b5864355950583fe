/*
 * Tests Application's start-up helpers, each in a temporary program folder. ReadSettings reads
 * language, skin and period from Quibrel.cini, and throws ErrorCode when there is no file. CleanUp
 * empties the working copy and the html folder, and ResetErrorLog removes the previous log.
 * PrepareFolders, for a program marked with kPerUserMarker, takes its folders from the environment
 * and reports one it cannot make with a single box.
 */
#include "app/Application.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Errors.h"
#include "tests/support/ScriptedDesktop.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

using testing::ProgramFolderScope;

// The Timeout pair follows the language and skin pairs; an empty value and a missing pair both
// give period 0.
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
  // A fresh scope with no Quibrel.cini written: ReadSettings must throw, not fall back to
  // defaults.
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
  // temp/frames stays as a folder while the files in it and above it go; html stays, but emptied
  // down through its nested language folders.
  EXPECT_TRUE(std::filesystem::is_directory(f / "temp/frames"));
  EXPECT_FALSE(std::filesystem::exists(f / "temp/run.htm"));
  EXPECT_FALSE(std::filesystem::exists(f / "temp/frames/source.htm"));
  EXPECT_TRUE(std::filesystem::is_directory(f / "html"));
  EXPECT_TRUE(std::filesystem::is_empty(f / "html"));

  // CleanUp leaves the log alone: errorlog.txt from the earlier run is still there until this
  // call.
  Application::ResetErrorLog(f.str());
  EXPECT_FALSE(std::filesystem::exists(f / "errorlog.txt"));
}

// An installed program whose user cannot have a knowledge folder: one box names it, the log
// records it, and nothing is put anywhere else instead.
TEST(Application, AStoreFolderThatCannotBeMadeStopsTheStartWithOneBox) {
  testing::TempFolder program, home;
  program.Write(kPerUserMarker, "");
  program.Write("Quibrel.cini", "x");
  // "file" is a plain file, so with XDG_DATA_HOME pointing at it no quibrel/ folder can be made
  // beneath it.
  home.Write("file", "x");
  const std::string broken = home / "file";
  const std::string state = home / "state";
  const std::string home_folder = home.str();
  FolderEnvironment env;
  // Answers only HOME, XDG_DATA_HOME and XDG_STATE_HOME; any other name reads as unset.
  env.variable = [&](const char* name) -> const char* {
    const std::string n = name;
    if (n == "HOME") return home_folder.c_str();
    if (n == "XDG_DATA_HOME") return broken.c_str();
    if (n == "XDG_STATE_HOME") return state.c_str();
    return nullptr;
  };
  testing::ScriptedDesktop desktop;
  EXPECT_EQ(Application::PrepareFolders(program.str(), desktop, env), std::nullopt);
  ASSERT_EQ(desktop.boxes().size(), 1u);
  EXPECT_EQ(desktop.boxes()[0].caption, "Quibrel Error");
  EXPECT_NE(desktop.boxes()[0].text.find(broken + "/quibrel/"), std::string::npos) << desktop.boxes()[0].text;
  // The log is written under XDG_STATE_HOME, and the next two checks show nothing lands in the
  // program folder instead.
  EXPECT_NE(home.Read("state/quibrel/errorlog.txt").find("Cannot use the knowledge folder " + broken),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(program / "knowledge"));
  EXPECT_FALSE(std::filesystem::exists(program / "errorlog.txt"));

  // With only HOME set, the data folder falls back to HOME/.local/share/quibrel/ and the box count
  // stays at one.
  env.variable = [&](const char* name) -> const char* {
    return std::string(name) == "HOME" ? home_folder.c_str() : nullptr;
  };
  const std::optional<DataFolders> ready = Application::PrepareFolders(program.str(), desktop, env);
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->data, home / ".local/share/quibrel/");
  EXPECT_EQ(desktop.boxes().size(), 1u);
}

}  // namespace
}  // namespace quibrel::app
