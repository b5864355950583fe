/*
 * Checks a per-name lock file: one holder per name and folder at a time, freed again when its
 * holder is destroyed. A symbolic link at the lock path, or a folder that cannot hold the lock,
 * gives a refusal whose problem text names the lock path; this is not reported as a second start.
 * A relative or missing XDG_RUNTIME_DIR falls back to the temp folder.
 */
#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
    // Same name and folder while the first holder lives: refused as held elsewhere with an empty
    // problem text, which is how a real second start is told apart from a failure.
    SingleInstance second("{test}", folder.str());
    EXPECT_FALSE(second.Acquired());
    EXPECT_TRUE(second.HeldElsewhere());
    EXPECT_EQ(second.Problem(), "");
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
  EXPECT_FALSE(instance.HeldElsewhere());
  EXPECT_NE(instance.Problem().find(folder / "{test}.lock"), std::string::npos) << instance.Problem();
  EXPECT_EQ(folder.Read("target"), "keep");
}

// A lock that cannot be made says why and is no second start.
TEST(SingleInstance, AFolderThatCannotHoldTheLockRefuses) {
  SingleInstance instance("{test}", "/nonexistent-folder-for-quibrel/");
  EXPECT_FALSE(instance.Acquired());
  EXPECT_FALSE(instance.HeldElsewhere());
  EXPECT_NE(instance.Problem().find("/nonexistent-folder-for-quibrel/{test}.lock"), std::string::npos);
}

// A runtime folder that is relative, or cannot hold the lock, gives way to the temp folder.
TEST(SingleInstance, AnUnusableRuntimeFolderFallsBackToTheTempFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = saved ? saved : "";
  // The process id keeps the name apart from other runs sharing the temp folder; the expected lock
  // path there adds the user id before ".lock".
  const std::string name = "{quibrel-test-" + std::to_string(getpid()) + "}";
  const std::string temp_lock = std::filesystem::temp_directory_path().string() + "/" + name + "-" +
                                std::to_string(getuid()) + ".lock";
  for (const char* runtime : {"relative/run", "/nonexistent-folder-for-quibrel"}) {
    SCOPED_TRACE(runtime);
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    SingleInstance first(name);
    EXPECT_TRUE(first.Acquired()) << first.Problem();
    EXPECT_EQ(first.LockPath(), temp_lock);
    SingleInstance second(name);
    EXPECT_TRUE(second.HeldElsewhere());
  }
  // The environment is restored so later tests see the caller's runtime folder, and the lock left
  // in the shared temp folder is removed.
  if (saved) setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove(temp_lock);
}

}  // namespace
}  // namespace quibrel::app
