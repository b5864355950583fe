/*
 * Decides whether a question may come now from four sources: the desktop's screen and full-screen
 * flags, a pause end held in memory and mirrored to a state file, and the settings' quiet hours in
 * local minutes. LoadPause takes up the file at start, and every pause change ends in SavePause,
 * which writes or removes it. Tick clears a pause whose time is up, and NextChange tells the
 * desktop when Quiet may next flip.
 */
#include "app/QuietTimes.h"

#include <filesystem>
#include <system_error>

#include "base/ErrorLog.h"
#include "base/FileContents.h"
#include "base/SourceIds.h"

namespace quibrel::app {
namespace {

constexpr uint32_t kLineBadPause = 61;
constexpr uint32_t kLinePauseNotSaved = 62;
constexpr int32_t kMinutesPerDay = 24 * 60;
constexpr int32_t kSecondsPerDay = kMinutesPerDay * 60;

// Any exception from logging is swallowed here.
void Note(uint32_t line, const std::string& message) {
  try {
    LogErrorOrStderr(source::kApplicationMain, line, message);
  } catch (...) {
    // A log that cannot be written must not stop teaching.
  }
}

// Local seconds since midnight, 0..86399.
int32_t LocalSecondOfDay(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// Both bounds must lie within one day and differ.
bool Range(int32_t from, int32_t to) {
  return from >= 0 && to >= 0 && from < kMinutesPerDay && to < kMinutesPerDay && from != to;
}

}  // namespace

bool InQuietHours(int32_t from, int32_t to, int32_t minute) {
  if (!Range(from, to)) return false;
  if (from < to) return minute >= from && minute < to;
  // A range crossing midnight, e.g. from 1320 to 360: minute 1380 and 100 are inside, 700 is not.
  return minute >= from || minute < to;
}

int64_t SecondsToQuietBoundary(int32_t from, int32_t to, int32_t second_of_day) {
  if (!Range(from, to)) return -1;
  int64_t best = -1;
  for (int32_t bound : {from, to}) {
    // The remainder keeps the sign, so a negative one is lifted by a day: bound 360 (21600 s) at
    // second 30000 gives -8400, then 78000. At a boundary (0) the answer is a full day, so the
    // result is always 1..86400.
    int64_t ahead = (int64_t{bound} * 60 - second_of_day) % kSecondsPerDay;
    if (ahead <= 0) ahead += kSecondsPerDay;
    if (best < 0 || ahead < best) best = ahead;
  }
  return best;
}

QuietTimes::QuietTimes(const StudySettings& settings, std::string pause_file)
    : settings_(settings), pause_file_(std::move(pause_file)) {}

void QuietTimes::LoadPause(std::time_t now) {
  std::string bytes;
  // At most 64 bytes are read; a missing file means no pause.
  if (ReadFileBytes(pause_file_, 64, bytes) != ReadStatus::kOk) {
    std::error_code ec;
    if (!std::filesystem::exists(pause_file_, ec)) return;  // no pause saved
    Note(kLineBadPause, "The saved pause cannot be read; teaching is not paused");
    paused_until_ = 0;
    SavePause();
    return;
  }
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  int64_t until = 0;
  // At most 18 digits, so the decimal build-up cannot overflow int64.
  bool usable = !bytes.empty() && bytes.size() <= 18;
  for (char c : bytes) {
    if (c < '0' || c > '9') usable = false;
    if (usable) until = until * 10 + (c - '0');
  }
  // A usable end lies in the future and no more than kLongestPauseSeconds ahead.
  if (usable && until > now && until - now <= kLongestPauseSeconds) {
    paused_until_ = static_cast<std::time_t>(until);
    return;
  }
  const char* why = !usable ? "holds no usable end" : until <= now ? "ended before this start"
                                                                    : "ends too far ahead";
  Note(kLineBadPause, std::string("The saved pause ") + why + " (\"" + bytes.substr(0, 24) +
                          "\"); teaching is not paused");
  paused_until_ = 0;
  SavePause();
}

std::time_t QuietTimes::PauseFor(int32_t minutes, std::time_t now) {
  // Each minute lasts settings_.pause_minute_seconds seconds.
  paused_until_ = now + static_cast<std::time_t>(minutes) * settings_.pause_minute_seconds;
  SavePause();
  return paused_until_;
}

std::time_t QuietTimes::PauseUntilMorning(std::time_t now) {
  const int32_t second = LocalSecondOfDay(now);
  // At 22:00 (79200 s): 21600 - 79200 = -57600, plus 86400 gives 28800, so the pause ends at 06:00
  // next day; at exactly 06:00 it runs a full day.
  int64_t ahead = int64_t{kMorningHour} * 3600 - second;
  if (ahead <= 0) ahead += kSecondsPerDay;
  paused_until_ = now + static_cast<std::time_t>(ahead);
  SavePause();
  return paused_until_;
}

std::time_t QuietTimes::AskLater(std::time_t now) {
  return PauseFor(settings_.ask_later_minutes, now);
}

void QuietTimes::Resume() {
  paused_until_ = 0;
  SavePause();
}

void QuietTimes::Tick(std::time_t now) {
  // Resume also removes the file, so a restart finds no stale pause.
  if (paused_until_ != 0 && paused_until_ <= now) Resume();
}

std::time_t QuietTimes::PausedUntil(std::time_t now) const {
  return paused_until_ > now ? paused_until_ : 0;
}

bool QuietTimes::Quiet(std::time_t now) const {
  // A screen flag or a running pause is quiet before the clock is looked at.
  if (screen_quiet_ || full_screen_ || PausedUntil(now) != 0) return true;
  return InQuietHours(settings_.quiet_from, settings_.quiet_to, LocalSecondOfDay(now) / 60);
}

std::time_t QuietTimes::QuietHoursUntil(std::time_t now) const {
  const int32_t second = LocalSecondOfDay(now);
  if (!InQuietHours(settings_.quiet_from, settings_.quiet_to, second / 60)) return 0;
  // Inside the range its start lies behind, so the nearest boundary ahead is its end.
  return now + static_cast<std::time_t>(
                   SecondsToQuietBoundary(settings_.quiet_from, settings_.quiet_to, second));
}

std::time_t QuietTimes::NextChange(std::time_t now) const {
  std::time_t next = PausedUntil(now);
  const int64_t boundary =
      SecondsToQuietBoundary(settings_.quiet_from, settings_.quiet_to, LocalSecondOfDay(now));
  // The earlier of the pause end and the next quiet-hours boundary; the boundary is -1 when there
  // are no quiet hours and is then ignored.
  if (boundary > 0 && (next == 0 || now + boundary < next)) next = now + boundary;
  return next;
}

void QuietTimes::SavePause() {
  bool saved = true;
  // Zero means no pause: the file is removed, and a file already missing counts as saved.
  if (paused_until_ == 0) {
    std::error_code ec;
    std::filesystem::remove(pause_file_, ec);
    saved = !ec;
  } else {
    saved = WriteFileAtomically(pause_file_, std::to_string(paused_until_) + "\n");
  }
  // The pause still holds for this run; only a restart would forget it.
  if (!saved) Note(kLinePauseNotSaved, "The pause cannot be saved in " + pause_file_);
}

}  // namespace quibrel::app
