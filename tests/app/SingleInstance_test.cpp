#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

TEST(SingleInstance, OnlyOneHolderAtATime) {
  testing::TempFolder folder;
  {
    SingleInstance first("{test}", folder.str());
    ASSERT_TRUE(first.Acquired());
    EXPECT_EQ(first.LockPath(), folder / "{test}.lock");
    SingleInstance second("{test}", folder.str());
    EXPECT_FALSE(second.Acquired());
    SingleInstance other("{other}", folder.str());
    EXPECT_TRUE(other.Acquired());
  }
  // Released with its holder.
  SingleInstance again("{test}", folder.str());
  EXPECT_TRUE(again.Acquired());
}

TEST(SingleInstance, ALinkInPlaceOfTheLockIsNotFollowed) {
  testing::TempFolder folder;
  folder.Write("target", "keep");
  std::filesystem::create_symlink(folder / "target", folder / "{test}.lock");
  SingleInstance instance("{test}", folder.str());
  EXPECT_FALSE(instance.Acquired());
  EXPECT_EQ(folder.Read("target"), "keep");
}

TEST(SingleInstance, AFolderThatCannotHoldTheLockRefuses) {
  SingleInstance instance("{test}", "/nonexistent-folder-for-quibrel/");
  EXPECT_FALSE(instance.Acquired());
}

}  // namespace
}  // namespace quibrel::app
