#include "app/WindowLibrary.h"

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

TEST(WindowRoutines, BindsTheProgramFoldersLibrary) {
  testing::ProgramFolderScope scope;
  WindowLibrary library;
  library.Bind(QUIBREL_TEST_HALMOND_DIR);
  EXPECT_TRUE(library.Bound());
  // Called with a file that is not there and no window: nothing happens, nothing fails.
  library.UploadInterface(scope.folder() / "missing/matrix.neo");
  library.CutWindowBorders(nullptr);
  library.Unbind();
  EXPECT_FALSE(library.Bound());
  EXPECT_EQ(scope.Log(), "");
}

TEST(WindowRoutines, AMissingLibraryOrEntryPointIsLoggedAndRaised) {
  for (const std::string& folder : {std::string("/nonexistent/"), std::string(QUIBREL_TEST_PARTIAL_DIR)}) {
    SCOPED_TRACE(folder);
    testing::ProgramFolderScope scope;
    WindowLibrary library;
    try {
      library.Bind(folder);
      FAIL() << "bound";
    } catch (const ErrorMessage& error) {
      EXPECT_STREQ(error.what(), "Library routines can't be initialized");
    }
    EXPECT_FALSE(library.Bound());
    EXPECT_NE(scope.Log().find(".\\MainWindow line 294: Library routines can't be initialized"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace quibrel::app
