/*
 * Checks that StudySettings::ReadFile turns the name-then-value lines of Quibrel.cini into
 * settings. Any setting that is absent, empty or bad keeps its default, and each bad value logs
 * one record. It also checks that SaveConfirmAnswers rewrites that one setting without touching
 * other lines. Each case gets a fresh ProgramFolderScope, writes a file that starts with a Timeout
 * setting, reads it back, then counts that scope's log records with Records, so records never
 * carry over from one case to the next.
 */
#include "app/StudySettings.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

using testing::ProgramFolderScope;

// Counts log records: every record names its source.
size_t Records(const std::string& log) {
  // Searching again from one past each hit counts every occurrence; an empty log gives 0, and the
  // count matches the records only while each record names "Application" exactly once.
  size_t n = 0;
  for (size_t at = log.find("Application"); at != std::string::npos; at = log.find("Application", at + 1)) ++n;
  return n;
}

// Only "0" and "1" set the flag: a missing or empty value gives false silently, while "yes", "12"
// or a 5000-byte line of control bytes each gives false with exactly one record.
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
    // Only the first 30 characters are printed, so a failure in the 5000-byte case stays readable.
    EXPECT_EQ(s.question_takes_focus, c.takes_focus) << c.lines.substr(0, 30);
    EXPECT_EQ(Records(scope.Log()), c.records) << scope.Log();
  }
  // A file that does not exist at all still reads, with the flag at its default.
  ProgramFolderScope missing;
  EXPECT_FALSE(StudySettings::ReadFile(missing.folder().str() + "Quibrel.cini").question_takes_focus);
}

// Confirming is the default, so only "0" turns it off, and "-0" is not taken as zero. The last two
// cases show that a bad value in one setting neither stops the reading of another nor hides its
// own record.
TEST(StudySettings, ConfirmFlagDefaultsToConfirmingAndLogsEachBadValueOnce) {
  struct Case {
    std::string lines;
    bool confirm;
    size_t records;
  };
  const Case cases[] = {
      {"", true, 0},  // a file from before the setting
      {"Confirm answers\r\n0\r\n", false, 0},
      {"Confirm answers\r\n1\r\n", true, 0},
      {"Confirm answers\r\n\r\n", true, 0},
      {"Confirm answers\r\nno\r\n", true, 1},
      {"Confirm answers\r\n-0\r\n", true, 1},
      // Two bad values, one record each; the other setting is read all the same.
      {"Confirm answers\r\n2\r\nQuestion takes focus\r\nx\r\n", true, 2},
      {"Confirm answers\r\n0\r\nQuestion takes focus\r\nx\r\n", false, 1},
  };
  for (const Case& c : cases) {
    ProgramFolderScope scope;
    scope.folder().Write("Quibrel.cini", "Timeout\r\n300\r\n" + c.lines);
    const StudySettings s = StudySettings::ReadFile(scope.folder().str() + "Quibrel.cini");
    EXPECT_EQ(s.confirm_answers, c.confirm) << c.lines;
    EXPECT_EQ(Records(scope.Log()), c.records) << scope.Log();
  }
}

// Quiet hours come back as minutes after midnight, with -1 meaning none: 22:00 gives 22*60 = 1320
// and 7:30 gives 450. A one-digit hour is accepted but a one-digit minute is not. A half range or
// a bad end leaves no quiet hours at all; each bad value logs one record, and a good end beside a
// bad one adds none. Ask-later minutes default to 10 and reject 0 and 1441; pause-minute seconds
// default to 60 and reject 61 and -3.
TEST(StudySettings, QuietHoursAndPauseLengthsWithDefaultsForBadValues) {
  struct Case {
    std::string lines;
    int32_t from, to, ask_later, minute;
    size_t records;
  };
  const Case cases[] = {
      {"", -1, -1, 10, 60, 0},
      {"Quiet hours from\r\n22:00\r\nQuiet hours to\r\n7:30\r\n", 22 * 60, 7 * 60 + 30, 10, 60, 0},
      {"Quiet hours from\r\n00:00\r\nQuiet hours to\r\n23:59\r\n", 0, 23 * 60 + 59, 10, 60, 0},
      {"Quiet hours from\r\n\r\nQuiet hours to\r\n\r\n", -1, -1, 10, 60, 0},
      // Out of range or not a time: no quiet hours, one record each.
      {"Quiet hours from\r\n24:00\r\nQuiet hours to\r\n07:00\r\n", -1, -1, 10, 60, 1},
      {"Quiet hours from\r\n22:60\r\nQuiet hours to\r\n7\r\n", -1, -1, 10, 60, 2},
      {"Quiet hours from\r\n-1:00\r\nQuiet hours to\r\n07:00 \r\n", -1, -1, 10, 60, 1},
      {"Quiet hours from\r\n22:0\r\nQuiet hours to\r\n123:00\r\n", -1, -1, 10, 60, 2},
      // Half a range.
      {"Quiet hours from\r\n22:00\r\n", -1, -1, 10, 60, 1},
      {"Quiet hours to\r\n06:00\r\n", -1, -1, 10, 60, 1},
      {"Ask me later minutes\r\n30\r\nSeconds per pause minute\r\n1\r\n", -1, -1, 30, 1, 0},
      {"Ask me later minutes\r\n0\r\nSeconds per pause minute\r\n61\r\n", -1, -1, 10, 60, 2},
      {"Ask me later minutes\r\n1441\r\nSeconds per pause minute\r\n-3\r\n", -1, -1, 10, 60, 2},
      {"Ask me later minutes\r\n99999999999999999999\r\n", -1, -1, 10, 60, 1},
      {"Ask me later minutes\r\n5 min\r\n", -1, -1, 10, 60, 1},
  };
  for (const Case& c : cases) {
    // Every failed expectation in this iteration is tagged with its case's lines.
    SCOPED_TRACE(c.lines);
    ProgramFolderScope scope;
    scope.folder().Write("Quibrel.cini", "Timeout\r\n300\r\n" + c.lines);
    const StudySettings s = StudySettings::ReadFile(scope.folder().str() + "Quibrel.cini");
    EXPECT_EQ(s.quiet_from, c.from);
    EXPECT_EQ(s.quiet_to, c.to);
    EXPECT_EQ(s.ask_later_minutes, c.ask_later);
    EXPECT_EQ(s.pause_minute_seconds, c.minute);
    EXPECT_EQ(Records(scope.Log()), c.records) << scope.Log();
  }
}

// The tray's toggle writes the setting into a file that has it, and adds it with its comment to
// one from before it existed; every other line stays as it was.
TEST(StudySettings, SavingTheConfirmFlagAddsItToAnOlderFile) {
  ProgramFolderScope scope;
  const std::string path = scope.folder().str() + "Quibrel.cini";
  const std::string older = "; settings\r\nTimeout\r\n300\r\n; the end\r\n";
  scope.folder().Write("Quibrel.cini", older);
  // Saving into a file that lacks the setting appends the comment lines and the setting after the
  // last existing line, leaving the earlier comments in place.
  StudySettings::SaveConfirmAnswers(path, false);
  std::string added = older;
  for (const std::string& line : StudySettings::ConfirmAnswersComment()) added += line + "\r\n";
  added += "Confirm answers\r\n0\r\n";
  EXPECT_EQ(scope.folder().Read("Quibrel.cini"), added);
  EXPECT_FALSE(StudySettings::ReadFile(path).confirm_answers);

  StudySettings::SaveConfirmAnswers(path, true);
  // The second save changes only the value: dropping the trailing "0\r\n" (3 bytes) and adding
  // "1\r\n" gives the expected file, so the comment block is not added twice.
  EXPECT_EQ(scope.folder().Read("Quibrel.cini"), added.substr(0, added.size() - 3) + "1\r\n");
  EXPECT_TRUE(StudySettings::ReadFile(path).confirm_answers);
  // Neither save nor any read logs anything.
  EXPECT_EQ(Records(scope.Log()), 0u);
}

}  // namespace
}  // namespace quibrel::app
