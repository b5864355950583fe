/*
 * Tests Autostart, which writes, detects and removes the session's quibrel.desktop entry. The
 * cases cover the quoting of the program path in Exec, where the entry goes under XDG_CONFIG_HOME
 * or HOME/.config, writing into a folder that does not exist yet, the Exec and TryExec pair naming
 * one path, picking an installation's launcher in place of the running binary, and logging a
 * folder that cannot be made. ScopedEnv gives each test its own environment values and puts the
 * old ones back when it ends.
 */
#include "app/Autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/DataFolders.h"
#include "base/ErrorLog.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

// Sets an environment variable for a scope (null unsets it).
class ScopedEnv {
 public:
  // The old value is saved before the change so the destructor can restore it, or unset the
  // variable when it had none.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(Autostart, ExecArgumentFollowsTheDesktopEntryQuoting) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Read as C++ literals: a plain path passes unchanged; a space, semicolon or newline makes it
  // quoted; inside quotes $, backtick, double quote and backslash are escaped, and the escaping
  // backslash itself is doubled. A single backslash in the path thus becomes four, and % becomes
  // %% whether quoted or not.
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
  // HOME is fixed so the fallback paths below are known in advance.
  ScopedEnv home("HOME", "/home/user");
  struct Case {
    const char* config;
    const char* path;
  };
  // Set, unset, empty and relative values of XDG_CONFIG_HOME; only the first is used, the rest
  // fall back to HOME/.config.
  const Case cases[] = {
      {"/cfg", "/cfg/autostart/quibrel.desktop"},
      {nullptr, "/home/user/.config/autostart/quibrel.desktop"},
      {"", "/home/user/.config/autostart/quibrel.desktop"},
      // A relative value is invalid and ignored.
      {"cfg", "/home/user/.config/autostart/quibrel.desktop"},
  };
  for (const Case& c : cases) {
    // Made inside the loop, so each case's value is undone before the next case.
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(Autostart::EntryPath(), c.path);
  }
}

TEST(Autostart, WritesIntoAMissingFolderAndRemoves) {
  testing::TempFolder folder;
  // The config folder does not exist yet, so Set must create config/autostart itself.
  ScopedEnv config("XDG_CONFIG_HOME", (folder / "config").c_str());
  EXPECT_FALSE(Autostart::Enabled());
  ASSERT_TRUE(Autostart::Set(true, "/opt/my programs/Quibrel"));
  EXPECT_TRUE(Autostart::Enabled());
  const std::string entry = folder.Read("config/autostart/quibrel.desktop");
  EXPECT_NE(entry.find("\nExec=\"/opt/my programs/Quibrel\"\n"), std::string::npos) << entry;
  // rfind with position 0 finds a match only at the start, so this checks the entry begins with
  // its group header.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  ASSERT_TRUE(Autostart::Set(false, ""));
  EXPECT_FALSE(Autostart::Enabled());
  // Removing what is not there is no failure.
  EXPECT_TRUE(Autostart::Set(false, ""));
}

// The entry names one path twice: Exec quoted as a command, TryExec as a plain value, so a
// session that finds the file gone skips the entry instead of starting nothing (or something else).
TEST(Autostart, EntryStartsAndRequiresTheSameProgram) {
  struct Case {
    const char* executable;
    const char* exec;
    const char* try_exec;
  };
  // TryExec carries the path as a plain value: no quotes around a space, % stays single, and a
  // backslash is only doubled, against four in Exec.
  const Case cases[] = {
      {"/usr/bin/Quibrel", "Exec=/usr/bin/Quibrel\n", "TryExec=/usr/bin/Quibrel\n"},
      {"/home/a b/dist/Quibrel", "Exec=\"/home/a b/dist/Quibrel\"\n",
       "TryExec=/home/a b/dist/Quibrel\n"},
      {"/x/100%/back\\slash/Q", "Exec=\"/x/100%%/back\\\\\\\\slash/Q\"\n",
       "TryExec=/x/100%/back\\\\slash/Q\n"},
  };
  for (const Case& c : cases) {
    const std::string entry = Autostart::EntryText(c.executable);
    EXPECT_NE(entry.find(std::string("\n") + c.exec), std::string::npos) << entry;
    EXPECT_NE(entry.find(std::string("\n") + c.try_exec), std::string::npos) << entry;
  }
}

// An installation is started through its launcher in <prefix>/bin; anything that only looks like
// one starts the running program itself.
TEST(Autostart, LauncherOfAnInstallationOnly) {
  namespace fs = std::filesystem;
  testing::TempFolder folder;
  // prefix/lib/quibrel holds the program and the per-user mark; prefix/bin the launcher.
  auto install = [&](const std::string& prefix, bool mark, const char* launcher_target) {
    folder.Write(prefix + "/lib/quibrel/Quibrel", "program");
    if (mark) folder.Write(prefix + "/lib/quibrel/" + kPerUserMarker, "");
    if (launcher_target) {
      fs::create_directories(folder.path() / prefix / "bin");
      fs::create_symlink(launcher_target, folder.path() / prefix / "bin/Quibrel");
    }
    return folder / (prefix + "/lib/quibrel/");
  };
  folder.Write("dist/Quibrel", "another program");
  struct Case {
    const char* what;
    std::string program_folder;  // as the program found it
    std::string running;
    std::string expected;
  };
  const std::string usr = install("usr", true, "../lib/quibrel/Quibrel");
  const std::string local = install("local", true, "../lib/quibrel/Quibrel");
  const std::string no_mark = install("nomark", false, "../lib/quibrel/Quibrel");
  const std::string no_launcher = install("nolauncher", true, nullptr);
  // Its launcher resolves to dist/Quibrel, a different file from this installation's program.
  const std::string other = install("other", true, "../../dist/Quibrel");
  // Its launcher points at a Gone file that is never written.
  const std::string dangling = install("dangling", true, "../lib/quibrel/Gone");
  // Only usr and local, with mark and a launcher that resolves to their own program, get the
  // launcher; each other case gets the running path back unchanged.
  const Case cases[] = {
      {"installed", usr, usr + "Quibrel", folder / "usr/bin/Quibrel"},
      {"folder without its slash", local.substr(0, local.size() - 1), local + "Quibrel",
       folder / "local/bin/Quibrel"},
      {"no per-user mark", no_mark, no_mark + "Quibrel", no_mark + "Quibrel"},
      {"no launcher", no_launcher, no_launcher + "Quibrel", no_launcher + "Quibrel"},
      {"a launcher of another program", other, other + "Quibrel", other + "Quibrel"},
      {"a launcher that leads nowhere", dangling, dangling + "Quibrel", dangling + "Quibrel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Autostart::Launcher(c.program_folder, c.running), c.expected) << c.what;
  }
}

TEST(Autostart, AFolderThatCannotBeMadeIsLoggedNotThrown) {
  testing::TempFolder folder;
  // Sends the error log into the temporary folder, where errorlog.txt is read at the end.
  SetProgramFolder(folder.str());
  // A file takes the place of the config folder, so autostart cannot be made under it.
  folder.Write("config", "a file where the folder should be");
  ScopedEnv config("XDG_CONFIG_HOME", (folder / "config").c_str());
  // The failure comes back as false, not as an exception, and no entry is left behind.
  EXPECT_FALSE(Autostart::Set(true, "/opt/quibrel/Quibrel"));
  EXPECT_FALSE(Autostart::Enabled());
  EXPECT_NE(folder.Read("errorlog.txt").find("Can't create the autostart folder"), std::string::npos);
}

}  // namespace
}  // namespace quibrel::app
