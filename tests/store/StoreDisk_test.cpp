// Stores on a full disk and on a read-only disk, each a small tmpfs mounted for the test (the
// tests skip where mounting is not allowed).

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/ErrorLog.h"
#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreCheck.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.str() + "disk/";
    std::filesystem::create_directories(root_);
    if (!Mount(0)) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  void TearDown() override {
    SetProgramFolder(saved_folder_);
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  }
  bool Mount(unsigned long flags) {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    mounted_ = ::mount("tmpfs", root_.c_str(), "tmpfs", flags, "size=1m") == 0;
    if (mounted_) {
      std::filesystem::create_directories(root_ + "knowledge/trees");
      std::filesystem::create_directories(root_ + "knowledge/units");
    }
    return mounted_;
  }
  // Fills the disk, then gives back `free_bytes` of it.
  void Fill(off_t free_bytes) {
    int fd = ::open((root_ + "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block(1 << 16, 'f');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
    for (ssize_t n; (n = ::write(fd, block.data(), 1)) > 0;) size += n;
    ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, size - free_bytes)), 0);
    ::close(fd);
  }
  void Unfill() { std::filesystem::remove(root_ + "filler"); }
  std::string TreeFile(int units, const char16_t* name) {
    KnowledgeTree tree;
    tree.name = name;
    std::vector<KnowledgeUnit> list(static_cast<size_t>(units));
    for (int i = 0; i < units; ++i) {
      list[static_cast<size_t>(i)].name = name + std::u16string(1, static_cast<char16_t>(u'A' + i));
      list[static_cast<size_t>(i)].description = std::u16string(200, u'd');
      list[static_cast<size_t>(i)].remaining = 2;
    }
    const std::string path = dir_.str() + ToNarrow(name) + ".knw";
    dir_.Write(ToNarrow(name) + ".knw", KnowledgeTreeFile::Encode(tree, list));
    return path;
  }
  // Each tree's name and units, as a reader sees them.
  std::map<int32_t, std::vector<std::u16string>> Contents() {
    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    std::map<int32_t, std::vector<std::u16string>> trees;
    for (uint32_t i = 0; i < db.tree_list().Count(); ++i) {
      db.SelectTree(db.tree_list()[i].id);
      auto& names = trees[db.tree_list()[i].id];
      for (uint32_t u = 0; u < db.unit_list().Count(); ++u) names.push_back(db.unit_list()[u].name);
    }
    return trees;
  }

  testing::TempFolder dir_;
  std::string root_;
  bool mounted_ = false;
  std::string saved_folder_ = ProgramFolder();
};

// The first use on a disk filled at every step: it works or fails naming the full disk, and
// once space is back the store opens and checks clean.
TEST_F(DiskTest, FirstUseOnAFullDiskNeverBricksTheStore) {
  for (off_t free_bytes = 0;; free_bytes += 4096) {
    ASSERT_TRUE(Mount(0));
    SetProgramFolder(dir_.str());
    Fill(free_bytes);
    bool made = false;
    try {
      DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
      made = true;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
          << free_bytes << " bytes free: " << e.what();
    }
    Unfill();
    EXPECT_NO_THROW(DBTeacher(0, root_, std::make_shared<TeachingFlags>())) << free_bytes << " bytes free";
    EXPECT_TRUE(CheckKnowledge(root_).empty()) << free_bytes << " bytes free";
    if (made) break;
    ASSERT_LT(free_bytes, 256 * 1024) << "the first use never fitted";
  }
}

// An import on a disk filled at every step: it finishes whole or fails naming the full disk
// and leaves the store as it was; the store opens and checks clean once space is back.
TEST_F(DiskTest, ImportOnAFullDiskFinishesWholeOrLeavesTheStoreAsItWas) {
  SetProgramFolder(dir_.str());
  const std::string first = TreeFile(5, u"first");
  const std::string second = TreeFile(30, u"second");
  for (off_t free_bytes = 0;; free_bytes += 4096) {
    ASSERT_TRUE(Mount(0));
    DBTeacher(0, root_, std::make_shared<TeachingFlags>()).ImportTree(first);
    const auto before = Contents();
    Fill(free_bytes);
    bool imported = false;
    try {
      DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
      db.ImportTree(second);
      imported = true;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
          << free_bytes << " bytes free: " << e.what();
    }
    Unfill();
    const std::vector<std::string> problems = CheckKnowledge(root_);
    EXPECT_TRUE(problems.empty()) << free_bytes << " bytes free: " << problems.front();
    auto after = Contents();
    if (imported) {
      ASSERT_EQ(after.size(), 2u);
      EXPECT_EQ(after.rbegin()->second.size(), 30u);
      after.erase(std::prev(after.end()));
    }
    EXPECT_EQ(after, before) << free_bytes << " bytes free";
    if (imported) break;
    ASSERT_LT(free_bytes, 512 * 1024) << "the import never fitted";
  }
}

// A store on a read-only disk: it loads and teaches with answers kept in memory, refuses writes
// naming the cause (also when the error log cannot be written), and the tool lists, exports and
// checks it.
TEST_F(DiskTest, AReadOnlyStoreIsReadAndTaught) {
  SetProgramFolder(root_);  // the error log too is on the read-only disk
  DBTeacher(0, root_, std::make_shared<TeachingFlags>()).ImportTree(TreeFile(3, u"words"));
  ASSERT_EQ(::mount("tmpfs", root_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);

  DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
  EXPECT_TRUE(db.read_only());
  ASSERT_EQ(db.tree_list().Count(), 1u);
  db.SelectTree(1);
  db.StartTeaching();
  const int32_t unit = db.unit_list()[0].id;
  db.AnswerCorrect(unit);
  EXPECT_EQ(db.unit_list().ById(unit).remaining, 1);
  try {
    db.ImportTree(TreeFile(2, u"more"));
    ADD_FAILURE() << "imported into a read-only store";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
  }

  // The tool as an installed program sees it: the store in the user's data folder, which is the
  // read-only disk; settings and pages in writable folders of their own.
  const std::string program = dir_ / "program";
  std::filesystem::create_directories(program);
  dir_.Write("program/Quibrel.cini", "");
  dir_.Write("program/per-user-data", "");
  std::filesystem::create_directories(dir_ / "xdg-data");
  std::filesystem::create_directory_symlink(root_, dir_ / "xdg-data/quibrel");
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {QUIBREL_STORE_TOOL, "--folder", program});
    const testing::ProgramOutcome r = testing::RunProgram(
        std::move(args), dir_.str(),
        {{"XDG_DATA_HOME", dir_ / "xdg-data"}, {"XDG_CONFIG_HOME", dir_ / "xdg-config"},
         {"XDG_STATE_HOME", dir_ / "xdg-state"}, {"XDG_RUNTIME_DIR", dir_ / "xdg-run"}},
        /*merge_err=*/true);
    return std::pair{r.status, r.out};
  };
  EXPECT_EQ(run({"trees"}), (std::pair{0, std::string("1\t0\t3\twords\n")}));
  EXPECT_EQ(run({"export", "1", dir_ / "back.knw"}).first, 0);
  EXPECT_EQ(run({"check"}), (std::pair{0, std::string()}));
  auto refused = run({"import", dir_ / "more.knw"});
  EXPECT_EQ(refused.first, 1);
  EXPECT_NE(refused.second.find("read-only"), std::string::npos) << refused.second;
}

}  // namespace
}  // namespace quibrel
