// The lock file beside a store folder serialises whole operations between store instances (as
// between processes): an object opened by one keeps every other waiting until it is closed.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "store/XFileSystem.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

TEST(XFileSystemLock, AnOpenObjectHoldsOtherStoresBack) {
  testing::ProgramFolderScope scope;
  const std::string dir = scope.folder().str() + "store";
  std::filesystem::create_directory(dir);
  scope.folder().Write("storelock", "");  // the store never creates it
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

TEST(XFileSystemLock, WithoutALockFileNothingWaits) {
  testing::ProgramFolderScope scope;
  const std::string dir = scope.folder().str() + "store";
  std::filesystem::create_directory(dir);
  XFileSystem a, b;
  a.Mount(dir, 666, 0, XFileSystem::kFlushed, 0);
  b.Mount(dir, 666, 0, XFileSystem::kFlushed, 0);
  ASSERT_TRUE(a.CreateById(1, 0, true));
  a.Write("x", 1);
  EXPECT_TRUE(b.OpenById(1));
  b.Close();
  a.Close();
  EXPECT_FALSE(std::filesystem::exists(scope.folder().str() + "storelock"));
}

}  // namespace
}  // namespace quibrel
