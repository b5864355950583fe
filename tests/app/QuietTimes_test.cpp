#include "app/QuietTimes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

using testing::ProgramFolderScope;

size_t Records(const std::string& log) {
  size_t n = 0;
  for (size_t at = log.find("Application"); at != std::string::npos; at = log.find("Application", at + 1)) ++n;
  return n;
}

// Local time is UTC here, so a moment's place in the day is plain arithmetic.
class QuietTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  // 2026-03-02 at hh:mm UTC.
  static std::time_t At(int hh, int mm) { return 1772409600 + hh * 3600 + mm * 60; }

  std::string saved_tz_;
  bool had_tz_ = false;
};

constexpr int32_t H(int hh, int mm = 0) { return hh * 60 + mm; }

TEST(QuietHours, InsideAndNextBoundaryAcrossMidnightAndWithinADay) {
  struct Case {
    int32_t from, to, minute;
    bool quiet;
    int64_t to_boundary;  // seconds from the start of `minute`
  };
  const Case cases[] = {
      // 22:00 to 07:00 crosses midnight.
      {H(22), H(7), H(21, 59), false, 60},
      {H(22), H(7), H(22), true, 9 * 3600},
      {H(22), H(7), H(23, 59), true, 7 * 3600 + 60},
      {H(22), H(7), H(0), true, 7 * 3600},
      {H(22), H(7), H(6, 59), true, 60},
      {H(22), H(7), H(7), false, 15 * 3600},
      {H(22), H(7), H(12), false, 10 * 3600},
      // 12:30 to 13:30 within one day.
      {H(12, 30), H(13, 30), H(12, 29), false, 60},
      {H(12, 30), H(13, 30), H(13), true, 30 * 60},
      {H(12, 30), H(13, 30), H(13, 30), false, 23 * 3600},
      {H(12, 30), H(13, 30), H(0), false, 12 * 3600 + 30 * 60},
      // From midnight, to midnight.
      {H(0), H(6), H(0), true, 6 * 3600},
      {H(20), H(0), H(23, 59), true, 60},
      {H(20), H(0), H(0), false, 20 * 3600},
      // No range: equal bounds, unset or out of the day.
      {H(8), H(8), H(8), false, -1},
      {-1, -1, H(8), false, -1},
      {H(8), 24 * 60, H(9), false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << "-" << c.to << " at " << c.minute);
    EXPECT_EQ(InQuietHours(c.from, c.to, c.minute), c.quiet);
    EXPECT_EQ(SecondsToQuietBoundary(c.from, c.to, c.minute * 60), c.to_boundary);
  }
}

TEST_F(QuietTimesTest, PauseSurvivesARestartAndResumeLeavesNoneBehind) {
  ProgramFolderScope scope;
  const std::string file = scope.folder() / "Quibrel.pause";
  StudySettings settings;
  const std::time_t now = At(10, 0);
  {
    QuietTimes first(settings, file);
    EXPECT_EQ(first.PauseFor(60, now), now + 3600);
    EXPECT_TRUE(first.Quiet(now + 10));
  }
  QuietTimes second(settings, file);
  second.LoadPause(now + 600);
  EXPECT_EQ(second.PausedUntil(now + 600), now + 3600);
  EXPECT_TRUE(second.Quiet(now + 600));
  EXPECT_EQ(second.NextChange(now + 600), now + 3600);
  EXPECT_FALSE(second.Quiet(now + 3600));

  second.Resume();
  EXPECT_FALSE(second.Quiet(now + 601));
  QuietTimes third(settings, file);
  third.LoadPause(now + 602);
  EXPECT_EQ(third.PausedUntil(now + 602), 0);
  EXPECT_FALSE(std::filesystem::exists(file));

  // A pause that runs out while the trainer runs is gone at the next start too.
  third.PauseFor(15, now);
  third.Tick(now + 15 * 60);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(Records(scope.Log()), 0u) << scope.Log();
}

TEST_F(QuietTimesTest, UnusableSavedPauseMeansNoPauseOneRecordAndNoFile) {
  const std::time_t now = At(10, 0);
  const std::string cases[] = {
      "garbage\n",
      "",
      "-5\n",
      std::to_string(now - 1) + "\n",                         // ended while the trainer was closed
      std::to_string(now) + "\n",
      std::to_string(now + QuietTimes::kLongestPauseSeconds + 1) + "\n",  // too far ahead
      "99999999999999999999999999\n",
      std::string(5000, '7'),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 30));
    ProgramFolderScope scope;
    scope.folder().Write("Quibrel.pause", bytes);
    QuietTimes quiet(StudySettings{}, scope.folder() / "Quibrel.pause");
    quiet.LoadPause(now);
    EXPECT_EQ(quiet.PausedUntil(now), 0);
    EXPECT_FALSE(quiet.Quiet(now));
    EXPECT_EQ(Records(scope.Log()), 1u) << scope.Log();
    EXPECT_FALSE(std::filesystem::exists(scope.folder() / "Quibrel.pause"));
  }
}

TEST_F(QuietTimesTest, PausesAskLaterAndTheNextChange) {
  ProgramFolderScope scope;
  StudySettings settings;
  settings.quiet_from = H(22);
  settings.quiet_to = H(7);
  settings.ask_later_minutes = 5;
  settings.pause_minute_seconds = 2;  // the test length of a minute
  QuietTimes quiet(settings, scope.folder() / "Quibrel.pause");

  EXPECT_EQ(quiet.AskLater(At(12, 0)), At(12, 0) + 10);
  EXPECT_EQ(quiet.PauseFor(15, At(12, 0)), At(12, 0) + 30);
  // Until tomorrow ends at six in the morning, today's when it is still ahead.
  EXPECT_EQ(quiet.PauseUntilMorning(At(12, 0)), At(30, 0));
  EXPECT_EQ(quiet.PauseUntilMorning(At(2, 0)), At(6, 0));
  EXPECT_EQ(quiet.PauseUntilMorning(At(6, 0)), At(30, 0));

  // Paused into the quiet hours: the pause's end comes after the quiet hours' start.
  quiet.PauseFor(15 * 60, At(21, 0));  // to 21:30 at two seconds a minute
  EXPECT_EQ(quiet.NextChange(At(21, 0)), At(21, 0) + 1800);
  quiet.Resume();
  EXPECT_EQ(quiet.NextChange(At(21, 0)), At(22, 0));
  EXPECT_FALSE(quiet.Quiet(At(21, 59)));
  EXPECT_TRUE(quiet.Quiet(At(22, 0)));
  EXPECT_EQ(quiet.NextChange(At(23, 0)), At(31, 0));
  // When the quiet hours that hold a moment end, across midnight and on their last minute.
  const struct {
    std::time_t now;
    std::time_t until;
  } ends[] = {{At(21, 59), 0}, {At(22, 0), At(31, 0)}, {At(23, 30), At(31, 0)},
              {At(30, 59), At(31, 0)}, {At(31, 0), 0}, {At(12, 0), 0}};
  for (const auto& e : ends) EXPECT_EQ(quiet.QuietHoursUntil(e.now), e.until) << e.now;

  // The desktop's conditions hold on their own and have no time to end.
  quiet.SetFullScreen(true);
  EXPECT_TRUE(quiet.Quiet(At(12, 0)));
  quiet.SetFullScreen(false);
  quiet.SetScreenQuiet(true);
  EXPECT_TRUE(quiet.Quiet(At(12, 0)));
  quiet.SetScreenQuiet(false);
  EXPECT_FALSE(quiet.Quiet(At(12, 0)));
}

}  // namespace
}  // namespace quibrel::app
