#include "app/StudySettings.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

using testing::ProgramFolderScope;

// Counts log records: every record names its source.
size_t Records(const std::string& log) {
  size_t n = 0;
  for (size_t at = log.find("Application"); at != std::string::npos; at = log.find("Application", at + 1)) ++n;
  return n;
}

TEST(StudySettings, FocusFlagWithDefaultsForAbsentAndBadValues) {
  struct Case {
    std::string lines;
    bool takes_focus;
    size_t records;
  };
  const Case cases[] = {
      {"", false, 0},                                    // a file from before the setting
      {"Question takes focus\r\n1\r\n", true, 0},
      {"Question takes focus\r\n0\r\n", false, 0},
      {"Question takes focus\r\n\r\n", false, 0},
      {"Question takes focus\r\nyes\r\n", false, 1},
      {"Question takes focus\r\n12\r\n", false, 1},
      {"Question takes focus\r\n" + std::string(5000, '\x01') + "\r\n", false, 1},
  };
  for (const Case& c : cases) {
    ProgramFolderScope scope;
    scope.folder().Write("Quibrel.cini", "Timeout\r\n300\r\n" + c.lines);
    const StudySettings s = StudySettings::ReadFile(scope.folder().str() + "Quibrel.cini");
    EXPECT_EQ(s.question_takes_focus, c.takes_focus) << c.lines.substr(0, 30);
    EXPECT_EQ(Records(scope.Log()), c.records) << scope.Log();
  }
  ProgramFolderScope missing;
  EXPECT_FALSE(StudySettings::ReadFile(missing.folder().str() + "Quibrel.cini").question_takes_focus);
}

}  // namespace
}  // namespace quibrel::app
