#include "base/ErrorLog.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

// "Thu Dec 14 09:05:07 2023" (day of month padded with a space below 10).
const std::string kDate = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})";

TEST(ErrorLog, RecordsAreAppendedInCallOrderWithCrLfLines) {
  testing::TempFolder dir;
  const std::string log = dir / "errorlog.txt";  // missing: created by the first record
  LogError("secondary\\VectorXP\\VectorXP", log, 45, "Memory reallocation error");
  LogError("src", log, 0, "");
  LogError("src", log, 4294967295u, "\xE8\xED\xE8");  // Windows-1251 bytes pass unchanged

  std::regex record(kDate + "\r\n(.*?)\r\n\r\n");
  std::string text = dir.Read("errorlog.txt");
  std::vector<std::string> lines;
  for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it)
    lines.push_back((*it)[1]);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "secondary\\VectorXP\\VectorXP line 45: Memory reallocation error",
                       "src line 0: ", "src line 4294967295: \xE8\xED\xE8"}));
  EXPECT_TRUE(std::regex_match(text, std::regex("(" + kDate + "\r\n.*?\r\n\r\n){3}")));
}

TEST(ErrorLog, UnopenableLogThrowsTenCreatesNothingAndKeepsTheRecordOnStderr) {
  testing::TempFolder dir;
  ::testing::internal::CaptureStderr();
  try {
    LogError("src", dir / "no-such-folder/errorlog.txt", 1, "not lost");
    ADD_FAILURE() << "expected ErrorCode(10)";
  } catch (const ErrorCode& e) {
    EXPECT_EQ(e.code(), 10);
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("src line 1: not lost\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
}

TEST(ErrorLog, NoThrowFormWritesTheSameRecordAndSwallowsAnUnopenableLog) {
  testing::TempFolder dir;
  LogErrorNoThrow("src", dir / "errorlog.txt", 2, "kept");
  EXPECT_NE(dir.Read("errorlog.txt").find("\r\nsrc line 2: kept\r\n\r\n"), std::string::npos);
  ::testing::internal::CaptureStderr();
  LogErrorNoThrow("src", dir / "no-such-folder/errorlog.txt", 1, "not lost");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("src line 1: not lost\r\n"), std::string::npos);
}

TEST(ErrorLog, NoLogFolderMeansStderrWithoutAnError) {
  testing::ProgramFolderScope scope;
  DataFolders folders = Folders();
  folders.log.clear();
  SetDataFolders(folders);
  EXPECT_EQ(ErrorLogPath(), "");
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(RaiseMessage("mod", 3, "Seen anyway"), ErrorMessage);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("mod line 3: Seen anyway"), std::string::npos);
  EXPECT_EQ(scope.Log(), "");
}

TEST(ErrorLog, RaiseMessageLogsIntoProgramFolderThenThrowsTheText) {
  testing::ProgramFolderScope scope;
  EXPECT_THROW(
      {
        try {
          RaiseMessage("mod", 7, "Error ID");
        } catch (const ErrorMessage& e) {
          EXPECT_STREQ(e.what(), "Error ID");
          throw;
        }
      },
      ErrorMessage);
  EXPECT_NE(scope.Log().find("mod line 7: Error ID\r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quibrel
