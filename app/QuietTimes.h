#pragma once
// QuietTimes: whether a question may come now. No question comes while
//   - the user has paused teaching (tray menu) or put a question off ("Ask me later"),
//   - the clock is in the quiet hours of the settings,
//   - the screen is locked or the session idle, or the active window is full screen (the
//     desktop reports these; see SetScreenQuiet and SetFullScreen).
// The desktop turns Quiet() into the teaching flags' quiet flag, and arms one timer for
// NextChange(): nothing here polls.
//
// A pause is kept in a small state file beside the settings, one line with the moment teaching
// resumes (seconds since 1970, UTC), replaced atomically, so it survives a restart. A file that
// cannot be used (garbage, a moment already past or further away than any pause the menu makes)
// means no pause: one record in the error log, the file removed, and teaching goes on.
//
// Main thread only. Times are seconds since 1970; local time only places the quiet hours and
// "until tomorrow".

#include <cstdint>
#include <ctime>
#include <string>

#include "app/StudySettings.h"

namespace quibrel::app {

// True when `minute` (after local midnight) lies in the quiet hours [from, to). A range whose
// from is later than its to crosses midnight; from == to, or a negative bound, is no range.
bool InQuietHours(int32_t from, int32_t to, int32_t minute);
// Seconds from `second_of_day` until the quiet hours next start or end; -1 when there are none.
int64_t SecondsToQuietBoundary(int32_t from, int32_t to, int32_t second_of_day);

class QuietTimes {
 public:
  // A pause read back further away than this is not one the menu made.
  static constexpr int64_t kLongestPauseSeconds = 48 * 3600;
  // "Until tomorrow" ends at this local hour.
  static constexpr int32_t kMorningHour = 6;

  QuietTimes(const StudySettings& settings, std::string pause_file);

  // Takes up a pause saved by an earlier run (see above).
  void LoadPause(std::time_t now);

  // Pauses teaching for `minutes` (of the settings' length), or until the next kMorningHour
  // local time, or for the "Ask me later" time; each replaces a pause already running and is
  // saved. They return the moment teaching resumes.
  std::time_t PauseFor(int32_t minutes, std::time_t now);
  std::time_t PauseUntilMorning(std::time_t now);
  std::time_t AskLater(std::time_t now);
  // Ends a pause now.
  void Resume();
  // Ends a pause whose time is up at `now`, so the next start finds none saved.
  void Tick(std::time_t now);
  // The moment teaching resumes, while paused at `now`; 0 otherwise.
  std::time_t PausedUntil(std::time_t now) const;

  void SetScreenQuiet(bool quiet) { screen_quiet_ = quiet; }
  void SetFullScreen(bool full_screen) { full_screen_ = full_screen; }

  bool Quiet(std::time_t now) const;
  // The moment the quiet hours that hold `now` end; 0 when `now` is outside them.
  std::time_t QuietHoursUntil(std::time_t now) const;
  // The next moment after `now` at which Quiet() may change by the clock alone (a pause ending,
  // quiet hours starting or ending); 0 when no such moment is due.
  std::time_t NextChange(std::time_t now) const;

 private:
  void SavePause();

  StudySettings settings_;
  std::string pause_file_;
  std::time_t paused_until_ = 0;
  bool screen_quiet_ = false;
  bool full_screen_ = false;
};

}  // namespace quibrel::app
