#include "app/WindowLibrary.h"

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

TEST(WindowRoutines, BindsTheProgramFoldersLibrary) {
  testing::ProgramFolderScope scope;
  WindowLibrary::Bind(QUIBREL_TEST_HALMOND_DIR);
  EXPECT_TRUE(WindowLibrary::Bound());
  // Called with a file that is not there and no window: nothing happens, nothing fails.
  WindowLibrary::UploadInterface(scope.folder() / "missing/matrix.neo");
  WindowLibrary::CutWindowBorders(nullptr);
  WindowLibrary::Unbind();
  EXPECT_FALSE(WindowLibrary::Bound());
  EXPECT_EQ(scope.Log(), "");
}

TEST(WindowRoutines, AMissingLibraryOrEntryPointIsLoggedAndRaised) {
  for (const std::string& folder : {std::string("/nonexistent/"), std::string(QUIBREL_TEST_PARTIAL_DIR)}) {
    SCOPED_TRACE(folder);
    testing::ProgramFolderScope scope;
    try {
      WindowLibrary::Bind(folder);
      FAIL() << "bound";
    } catch (const ErrorMessage& error) {
      EXPECT_STREQ(error.what(), "Library routines can't be initialized");
    }
    EXPECT_FALSE(WindowLibrary::Bound());
    EXPECT_NE(scope.Log().find(".\\MainWindow line 294: Library routines can't be initialized"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace quibrel::app
