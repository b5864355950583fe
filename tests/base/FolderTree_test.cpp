#include "base/FolderTree.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(FolderTree, CopyFolderIntoCopiesTheTreeUnderTheSourcesNameReplacingFiles) {
  TempFolder dir;
  dir.Write("skins/Standard/English/page/run.htm", "new");
  dir.Write("skins/Standard/English/top.htm", "top");
  dir.Write("skins/Standard/English/empty/.keep", "");
  dir.Write("html/English/page/run.htm", "old");
  dir.Write("html/English/stale.htm", "stays");

  EXPECT_EQ(CopyFolderInto(dir / "skins/Standard/English", dir / "html"), 3u);
  EXPECT_EQ(dir.Read("html/English/page/run.htm"), "new");
  EXPECT_EQ(dir.Read("html/English/top.htm"), "top");
  EXPECT_TRUE(fs::exists(dir.path() / "html/English/empty/.keep"));
  EXPECT_EQ(dir.Read("html/English/stale.htm"), "stays");

  // A trailing "/" on either side changes nothing; a missing destination is created.
  EXPECT_EQ(CopyFolderInto(dir / "skins/Standard/", dir / "new/dest/"), 3u);
  EXPECT_EQ(dir.Read("new/dest/Standard/English/top.htm"), "top");
}

TEST(FolderTree, DeleteFilesEmptiesTheTreeButKeepsEveryFolder) {
  TempFolder dir;
  dir.Write("t/a.txt", "1");
  dir.Write("t/b.htm", "2");
  dir.Write("t/sub/c.txt", "3");
  dir.Write("t/sub/deeper/d.htm", "4");

  DeleteFiles(dir / "t", "htm", true);  // top level only, one extension
  EXPECT_TRUE(fs::exists(dir.path() / "t/a.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "t/b.htm"));
  EXPECT_TRUE(fs::exists(dir.path() / "t/sub/deeper/d.htm"));

  DeleteFiles(dir / "t");
  EXPECT_TRUE(fs::is_directory(dir.path() / "t/sub/deeper"));
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(dir.path() / "t")) files += e.is_regular_file();
  EXPECT_EQ(files, 0u);

  DeleteFiles(dir / "missing");  // failures are ignored
}

TEST(FolderTree, DeleteFileOrFolderRemovesFilesAndWholeTrees) {
  TempFolder dir;
  dir.Write("f.txt", "x");
  dir.Write("tree/a/b/c.txt", "x");
  dir.Write("tree/d.txt", "x");
  EXPECT_TRUE(DeleteFileOrFolder(dir / "f.txt"));
  EXPECT_TRUE(DeleteFileOrFolder(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));
  EXPECT_FALSE(DeleteFileOrFolder(dir / "missing"));
}

// Runs `call` in a child process without root's power over permissions, when we have it.
bool RunUnprivileged(const std::string& tree, const std::function<bool()>& call) {
  if (::geteuid() != 0) return call();
  constexpr uid_t kNobody = 65534;
  for (auto& e : fs::recursive_directory_iterator(tree)) (void)::lchown(e.path().c_str(), kNobody, kNobody);
  (void)::chown(tree.c_str(), kNobody, kNobody);
  pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && call();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FolderTree, DeleteFileOrFolderStopsAtTheFirstFailure) {
  TempFolder dir;
  dir.Write("tree/a_locked/x.txt", "x");
  dir.Write("tree/b.txt", "x");
  fs::permissions(dir.path() / "tree/a_locked", fs::perms(0555));
  EXPECT_FALSE(RunUnprivileged(dir / "tree", [&] { return DeleteFileOrFolder(dir / "tree"); }));
  EXPECT_TRUE(fs::exists(dir.path() / "tree/a_locked/x.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "tree/b.txt"));  // walked in name order, after the failure
  fs::permissions(dir.path() / "tree/a_locked", fs::perms(0755));

  // The same walk succeeds once nothing stands in its way (and proves the child could act).
  fs::permissions(dir.path(), fs::perms(0777));
  EXPECT_TRUE(RunUnprivileged(dir / "tree", [&] { return DeleteFileOrFolder(dir / "tree"); }));
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));
}

TEST(FolderTree, CreateFolderPathCreatesEveryLevelAndAcceptsExistingOnes) {
  TempFolder dir;
  EXPECT_TRUE(CreateFolderPath(dir / "a/b/c/"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
  dir.Write("a/b/c/keep.txt", "k");
  EXPECT_TRUE(CreateFolderPath(dir / "a/b/c"));
  EXPECT_EQ(dir.Read("a/b/c/keep.txt"), "k");
  dir.Write("file", "");
  EXPECT_TRUE(CreateFolderPath(dir / "file/under"));  // cannot be created: still true
}

TEST(FolderTree, CopyFileFromUrlTakesPathsAndFileUrls) {
  TempFolder dir;
  dir.Write("my dir/src.txt", "data");
  const std::string path = dir / "my dir/src.txt";
  const std::string encoded = dir.str() + "my%20dir/src.txt";
  struct Case {
    std::string source;
    bool ok;
  } cases[] = {
      {path, true},
      {"file://" + encoded, true},
      {"FILE://" + encoded, true},
      {"file://localhost" + encoded, true},
      {"file://" + dir.str() + "missing.txt", false},
      {dir / "my dir", false},  // a folder is not a file
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dest = dir / ("out" + std::to_string(n++));
    EXPECT_EQ(CopyFileFromUrl(dest, c.source, false), c.ok) << c.source;
    if (c.ok) {
      EXPECT_EQ(dir.Read(fs::path(dest).filename().string()), "data");
    }
  }

  dir.Write("existing", "old");
  EXPECT_FALSE(CopyFileFromUrl(dir / "existing", path, false));
  EXPECT_EQ(dir.Read("existing"), "old");
  EXPECT_TRUE(CopyFileFromUrl(dir / "existing", path, true));
  EXPECT_EQ(dir.Read("existing"), "data");
  EXPECT_FALSE(CopyFileFromUrl(path, path, true));  // onto itself: refused, data kept
  EXPECT_EQ(dir.Read("my dir/src.txt"), "data");
}

}  // namespace
}  // namespace quibrel
