#include "app/Autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/ErrorLog.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

// Sets an environment variable for a scope (null unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(Autostart, ExecArgumentFollowsTheDesktopEntryQuoting) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/opt/quibrel/Quibrel", "/opt/quibrel/Quibrel"},
      {"/home/a b/Quibrel", "\"/home/a b/Quibrel\""},
      {"/x/$HOME`id`/Q", "\"/x/\\\\$HOME\\\\`id\\\\`/Q\""},
      {"/x/say \"hi\"/Q", "\"/x/say \\\\\"hi\\\\\"/Q\""},
      {"/x/back\\slash/Q", "\"/x/back\\\\\\\\slash/Q\""},
      {"/x/100%/Q", "/x/100%%/Q"},
      {"/x/semi;colon/Q", "\"/x/semi;colon/Q\""},
      {"/x/new\nline/Q", "\"/x/new\\nline/Q\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Autostart::ExecArgument(c.path), c.exec) << c.path;
}

TEST(Autostart, EntryPathFollowsTheBaseDirectoryRules) {
  ScopedEnv home("HOME", "/home/user");
  struct Case {
    const char* config;
    const char* path;
  };
  const Case cases[] = {
      {"/cfg", "/cfg/autostart/quibrel.desktop"},
      {nullptr, "/home/user/.config/autostart/quibrel.desktop"},
      {"", "/home/user/.config/autostart/quibrel.desktop"},
      // A relative value is invalid and ignored.
      {"cfg", "/home/user/.config/autostart/quibrel.desktop"},
  };
  for (const Case& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(Autostart::EntryPath(), c.path);
  }
}

TEST(Autostart, WritesIntoAMissingFolderAndRemoves) {
  testing::TempFolder folder;
  ScopedEnv config("XDG_CONFIG_HOME", (folder / "config").c_str());
  EXPECT_FALSE(Autostart::Enabled());
  ASSERT_TRUE(Autostart::Set(true, "/opt/my programs/Quibrel"));
  EXPECT_TRUE(Autostart::Enabled());
  const std::string entry = folder.Read("config/autostart/quibrel.desktop");
  EXPECT_NE(entry.find("\nExec=\"/opt/my programs/Quibrel\"\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  ASSERT_TRUE(Autostart::Set(false, ""));
  EXPECT_FALSE(Autostart::Enabled());
  // Removing what is not there is no failure.
  EXPECT_TRUE(Autostart::Set(false, ""));
}

TEST(Autostart, AFolderThatCannotBeMadeIsLoggedNotThrown) {
  testing::TempFolder folder;
  SetProgramFolder(folder.str());
  folder.Write("config", "a file where the folder should be");
  ScopedEnv config("XDG_CONFIG_HOME", (folder / "config").c_str());
  EXPECT_FALSE(Autostart::Set(true, "/opt/quibrel/Quibrel"));
  EXPECT_FALSE(Autostart::Enabled());
  EXPECT_NE(folder.Read("errorlog.txt").find("Can't create the autostart folder"), std::string::npos);
}

}  // namespace
}  // namespace quibrel::app
