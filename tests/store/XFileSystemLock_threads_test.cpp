// The lock file beside a store folder serialises whole operations between store instances (as
// between processes): an object opened by one keeps every other waiting until it is closed,
// and a container's next id is chosen under that lock.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "store/KnowledgeUnit.h"
#include "store/StoreLock.h"
#include "store/XContainer.h"
#include "store/XFileSystem.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

TEST(XFileSystemLock, AnOpenObjectHoldsOtherStoresBack) {
  testing::ProgramFolderScope scope;
  const std::string dir = scope.folder().str() + "store";
  std::filesystem::create_directory(dir);
  XFileSystem a, b;
  a.Mount(dir, 666, 0, XFileSystem::kFlushed, 0);
  b.Mount(dir, 666, 0, XFileSystem::kFlushed, 0);
  ASSERT_TRUE(a.CreateById(1, 0, true));
  a.Write("first", 5);
  a.Close();
  ASSERT_TRUE(a.OpenById(1));

  std::atomic<bool> opened{false};
  std::thread other([&] {
    EXPECT_TRUE(b.OpenById(1));
    opened = true;
    char buf[5];
    EXPECT_EQ(b.Read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "First");
    b.Close();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(opened.load()) << "the second store went ahead while the object was open";
  a.Write("F", 1);  // the other store must see this change when it gets its turn
  a.Close();
  other.join();
  EXPECT_TRUE(opened.load());
}

// Two containers on one folder creating at once: every create gets its own id and keeps it.
TEST(XFileSystemLock, ContainersCreatingTogetherNeverShareAnId) {
  testing::ProgramFolderScope scope;
  const std::string dir = scope.folder().str() + "units";
  std::filesystem::create_directory(dir);
  constexpr int kEach = 300;
  std::vector<int32_t> got[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      XContainer container(dir, 666);
      for (int i = 0; i < kEach; ++i) {
        KnowledgeUnit unit;
        unit.name = t == 0 ? u"a" : u"b";
        got[t].push_back(container.Create(unit));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(std::filesystem::exists(scope.folder().str() + "unitslock"));
  std::set<int32_t> ids(got[0].begin(), got[0].end());
  ids.insert(got[1].begin(), got[1].end());
  EXPECT_EQ(ids.size(), 2u * kEach);
  XContainer container(dir, 666);
  container.SetFactory([] { return std::make_unique<KnowledgeUnit>(); });
  for (int t = 0; t < 2; ++t)
    for (int32_t id : got[t]) {
      KnowledgeUnit unit;
      container.GetById(id, unit);
      EXPECT_EQ(unit.name, t == 0 ? u"a" : u"b") << "id " << id;
    }
}

// An answer while another program reads (an export holds the knowledge lock shared) waits for
// it and is then stored.
TEST(XFileSystemLock, AnAnswerWaitsForAReaderAndIsKept) {
  testing::ProgramFolderScope scope;
  const std::string root = scope.folder().str();
  std::filesystem::create_directories(root + "knowledge/trees");
  std::filesystem::create_directories(root + "knowledge/units");
  std::vector<KnowledgeUnit> units(1);
  units[0].remaining = 2;
  scope.folder().Write("t.knw", KnowledgeTreeFile::Encode(KnowledgeTree(), units));
  auto db = std::make_unique<DBTeacher>(0, root, std::make_shared<TeachingFlags>());
  const int32_t tree = db->ImportTree(root + "t.knw");
  db->SelectTree(tree);
  const int32_t unit = db->unit_list()[0].id;

  StoreLock reader(root + "knowledge");
  ASSERT_TRUE(reader.Acquire(StoreLock::Kind::kShared, 0));
  std::atomic<bool> answered{false};
  std::thread answer([&] {
    db->AnswerCorrect(unit);
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(answered.load()) << "the answer was written under a reader";
  reader.Release();
  answer.join();
  db = std::make_unique<DBTeacher>(0, root, std::make_shared<TeachingFlags>());
  db->SelectTree(tree);
  EXPECT_EQ(db->unit_list().ById(unit).remaining, 1);
}

}  // namespace
}  // namespace quibrel
