#include "base/DataFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using Vars = std::map<std::string, std::string>;

FolderEnvironment Env(const Vars& vars, std::string passwd_home = "/home/pw") {
  FolderEnvironment env;
  // The map outlives every call: it is copied into the lambda.
  auto owned = std::make_shared<Vars>(vars);
  env.variable = [owned](const char* name) -> const char* {
    auto it = owned->find(name);
    return it == owned->end() ? nullptr : it->second.c_str();
  };
  env.home = [passwd_home] { return passwd_home; };
  return env;
}

// Every file and folder below `root` with its size, as a before/after picture.
std::map<std::string, uintmax_t> Listing(const fs::path& root) {
  std::map<std::string, uintmax_t> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
  return out;
}

// A program folder as an installation leaves it: shipped files, no write bits.
class InstalledFolder {
 public:
  InstalledFolder() {
    program_.Write("Quibrel.cini", "CURRENT LOCALIZATION\r\nEnglish\r\n");
    fs::create_directories(program_.path() / "skins");
    ::chmod(program_.path().c_str(), 0555);
  }
  ~InstalledFolder() { ::chmod(program_.path().c_str(), 0755); }
  std::string str() const { return program_.str(); }
  const fs::path& path() const { return program_.path(); }

 private:
  TempFolder program_;
};

TEST(DataFolders, WritableProgramFolderKeepsEverythingInsideWhateverTheEnvironment) {
  TempFolder program;
  const DataFolders f = ResolveDataFolders(program.str(), Env({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}));
  EXPECT_FALSE(f.per_user);
  for (const std::string* folder : {&f.program, &f.data, &f.config, &f.pages, &f.log})
    EXPECT_EQ(*folder, program.str());

  // The installation's mark asks for per-user folders even where the folder could be written.
  program.Write(kPerUserMarker, "");
  const DataFolders marked = ResolveDataFolders(program.str(), Env({{"XDG_DATA_HOME", "/d"}}));
  EXPECT_TRUE(marked.per_user);
  EXPECT_EQ(marked.data, "/d/quibrel/");
  EXPECT_EQ(marked.program, program.str());
}

TEST(DataFolders, ReadOnlyProgramFolderUsesTheXdgFolders) {
  InstalledFolder program;
  struct Case {
    const char* what;
    Vars vars;
    std::string data, config, pages, log;
  };
  const Case cases[] = {
      {"all set",
       {{"XDG_DATA_HOME", "/x/data"}, {"XDG_CONFIG_HOME", "/x/config/"}, {"XDG_RUNTIME_DIR", "/run/u"},
        {"XDG_CACHE_HOME", "/x/cache"}, {"XDG_STATE_HOME", "/x/state"}, {"HOME", "/home/u"}},
       "/x/data/quibrel/", "/x/config/quibrel/", "/run/u/quibrel/", "/x/state/quibrel/"},
      {"none set: the defaults below HOME, pages in the cache",
       {{"HOME", "/home/u"}},
       "/home/u/.local/share/quibrel/", "/home/u/.config/quibrel/", "/home/u/.cache/quibrel/",
       "/home/u/.local/state/quibrel/"},
      {"relative and empty values are ignored",
       {{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", ""}, {"XDG_RUNTIME_DIR", "./run"},
        {"XDG_CACHE_HOME", "~/cache"}, {"XDG_STATE_HOME", "state/"}, {"HOME", "/home/u/"}},
       "/home/u/.local/share/quibrel/", "/home/u/.config/quibrel/", "/home/u/.cache/quibrel/",
       "/home/u/.local/state/quibrel/"},
      {"no runtime folder: pages in the cache folder",
       {{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/quibrel/", "/home/u/.config/quibrel/", "/x/cache/quibrel/",
       "/home/u/.local/state/quibrel/"},
      {"relative HOME: the password database's home",
       {{"HOME", "home"}},
       "/home/pw/.local/share/quibrel/", "/home/pw/.config/quibrel/", "/home/pw/.cache/quibrel/",
       "/home/pw/.local/state/quibrel/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DataFolders f = ResolveDataFolders(program.str(), Env(c.vars));
    EXPECT_TRUE(f.per_user);
    EXPECT_EQ(f.program, program.str());
    EXPECT_EQ(f.data, c.data);
    EXPECT_EQ(f.config, c.config);
    EXPECT_EQ(f.pages, c.pages);
    EXPECT_EQ(f.log, c.log);
  }
}

TEST(DataFolders, FirstStartMakesTheUsersFoldersFromTheDefaultsAndNeverWritesTheProgramFolder) {
  InstalledFolder program;
  TempFolder home;
  const auto before = Listing(program.path());
  const FolderEnvironment env = Env({{"HOME", home.str()}, {"XDG_RUNTIME_DIR", home / "run"}});
  DataFolders f = ResolveDataFolders(program.str(), env);
  EXPECT_EQ(PrepareDataFolders(f, env), std::vector<std::string>{});

  for (const std::string& folder : {f.data + "knowledge/trees", f.data + "knowledge/units",
                                    f.pages + "html", f.pages + "temp", f.log}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
  }
  // Made private to the user.
  EXPECT_EQ(fs::status(f.data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(home.Read(".config/quibrel/Quibrel.cini"), "CURRENT LOCALIZATION\r\nEnglish\r\n");

  // A later start keeps what the user changed.
  home.Write(".config/quibrel/Quibrel.cini", "mine");
  EXPECT_EQ(PrepareDataFolders(f, env), std::vector<std::string>{});
  EXPECT_EQ(home.Read(".config/quibrel/Quibrel.cini"), "mine");
  EXPECT_EQ(Listing(program.path()), before);
}

TEST(DataFolders, FoldersThatCannotBeWrittenAreNamedOrReplaced) {
  InstalledFolder program;
  struct Case {
    const char* broken;  // the variable that points below a plain file
    std::string problem;  // start of the one expected problem; empty for none
    bool log_on_stderr;
    bool pages_in_cache;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME", "Cannot use the knowledge folder ", false, false},
      {"XDG_CONFIG_HOME", "Cannot use the settings folder ", false, false},
      {"XDG_STATE_HOME", "", true, false},
      {"XDG_RUNTIME_DIR", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.broken);
    TempFolder home;
    home.Write("file", "x");
    Vars vars = {{"HOME", home.str()}, {"XDG_RUNTIME_DIR", home / "run"}};
    // A file where a folder should be fails for root too, unlike missing write bits.
    vars[c.broken] = home / "file/below";
    const FolderEnvironment env = Env(vars);
    DataFolders f = ResolveDataFolders(program.str(), env);
    const std::vector<std::string> problems = PrepareDataFolders(f, env);
    if (c.problem.empty()) {
      EXPECT_EQ(problems, std::vector<std::string>{});
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
      EXPECT_NE(problems[0].find(home / "file/below/quibrel/"), std::string::npos) << problems[0];
      EXPECT_NE(problems[0].find("Not a directory"), std::string::npos) << problems[0];
    }
    EXPECT_EQ(f.log.empty(), c.log_on_stderr);
    EXPECT_EQ(f.pages == home / ".cache/quibrel/", c.pages_in_cache) << f.pages;
  }

  // Neither the runtime nor the cache folder: the pages folder is named.
  TempFolder home;
  home.Write("file", "x");
  const FolderEnvironment env = Env({{"HOME", home.str()}, {"XDG_RUNTIME_DIR", home / "file"},
                                     {"XDG_CACHE_HOME", home / "file"}});
  DataFolders f = ResolveDataFolders(program.str(), env);
  const std::vector<std::string> problems = PrepareDataFolders(f, env);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("Cannot use the pages folder ", 0), 0u) << problems[0];
}

TEST(DataFolders, MissingWriteBitsCountAsUnwritable) {
  // Root may write anywhere; the bits still say the folder is not meant to be written.
  InstalledFolder program;
  EXPECT_FALSE(FolderIsWritable(program.str()));
  TempFolder own;
  EXPECT_TRUE(FolderIsWritable(own.str()));
  EXPECT_FALSE(FolderIsWritable(own / "missing"));
  if (::geteuid() == 0) GTEST_SKIP() << "root creates folders below read-only ones";
  TempFolder home;
  fs::create_directories(home.path() / "locked");
  ::chmod((home.path() / "locked").c_str(), 0555);
  const FolderEnvironment env = Env({{"HOME", home.str()}, {"XDG_DATA_HOME", home / "locked"}});
  DataFolders f = ResolveDataFolders(program.str(), env);
  const std::vector<std::string> problems = PrepareDataFolders(f, env);
  ::chmod((home.path() / "locked").c_str(), 0755);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("Permission denied"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace quibrel
