/*
 * Reads the question settings from an ini object, keeping each field's default for a missing or
 * unusable value and logging each unusable one, and writes back the one name "Confirm answers".
 * ReadFile wraps Read so that a file that cannot be read yields the defaults.
 */
#include "app/StudySettings.h"

#include "base/ErrorLog.h"
#include "base/SIniFileClass.h"
#include "base/SourceIds.h"

namespace quibrel::app {
namespace {

constexpr uint32_t kLineBadSetting = 60;

// Keeps at most the first 40 characters of the value, and the catch swallows anything thrown while
// building or writing the record.
void NoteBadValue(const char* name, const std::string& value) {
  try {
    LogErrorOrStderr(source::kApplicationMain, kLineBadSetting,
                     std::string("Setting \"") + name + "\" has an unusable value \"" +
                         value.substr(0, 40) + "\"; the default is used");
  } catch (...) {
    // A log that cannot be written must not stop the settings from being read.
  }
}

// Empty means unset and returns the fallback without a record; any other text but "0" or "1", such
// as "true", is logged and also returns the fallback.
bool ReadFlag(const SIniFileClass& ini, const char* name, bool fallback) {
  const std::string value = ini.GetString(name);
  if (value.empty()) return fallback;
  if (value == "0") return false;
  if (value == "1") return true;
  NoteBadValue(name, value);
  return fallback;
}

// A whole number in [low, high] written as plain digits; anything else is unusable.
int32_t ReadNumber(const SIniFileClass& ini, const char* name, int32_t low, int32_t high,
                   int32_t fallback) {
  const std::string value = ini.GetString(name);
  if (value.empty()) return fallback;
  int64_t number = 0;
  // More than 9 characters is rejected, so the sum stays well inside int64_t; leading zeros pass
  // ("007" reads as 7), while "+7" or "-1" is unusable.
  bool digits = value.size() <= 9;
  for (char c : value) {
    if (c < '0' || c > '9') digits = false;
    if (digits) number = number * 10 + (c - '0');
  }
  if (!digits || number < low || number > high) {
    NoteBadValue(name, value);
    return fallback;
  }
  return static_cast<int32_t>(number);
}

// "H:MM" or "HH:MM" on a 24-hour clock, as minutes after midnight; -1 when unset, -2 unusable.
int32_t ParseClock(const std::string& value) {
  if (value.empty()) return -1;
  const size_t colon = value.find(':');
  // The colon must follow one or two characters and precede exactly two: "7:05" parses to 7*60+5 =
  // 425, while "7:5" and "123:00" give -2.
  if (colon == std::string::npos || colon < 1 || colon > 2 || value.size() != colon + 3) return -2;
  int32_t parts[2] = {0, 0};
  const std::string fields[2] = {value.substr(0, colon), value.substr(colon + 1)};
  for (int i = 0; i < 2; ++i) {
    for (char c : fields[i]) {
      if (c < '0' || c > '9') return -2;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  if (parts[0] > 23 || parts[1] > 59) return -2;
  return parts[0] * 60 + parts[1];
}

}  // namespace

StudySettings StudySettings::Read(const SIniFileClass& ini) {
  StudySettings settings;
  settings.question_takes_focus =
      ReadFlag(ini, kQuestionTakesFocus, settings.question_takes_focus);
  settings.confirm_answers = ReadFlag(ini, kConfirmAnswers, settings.confirm_answers);

  const std::string from_text = ini.GetString(kQuietFrom);
  const std::string to_text = ini.GetString(kQuietTo);
  const int32_t from = ParseClock(from_text);
  const int32_t to = ParseClock(to_text);
  if (from == -2) NoteBadValue(kQuietFrom, from_text);
  if (to == -2) NoteBadValue(kQuietTo, to_text);
  // A bad time beside a valid one takes neither branch: the bad one was logged above and no quiet
  // hours are set.
  if (from >= 0 && to >= 0) {
    settings.quiet_from = from;
    settings.quiet_to = to;
  } else if ((from >= 0 && to == -1) || (from == -1 && to >= 0)) {
    // Half a range says nothing about when the quiet ends: no quiet hours rather than a guess.
    NoteBadValue(from >= 0 ? kQuietTo : kQuietFrom, "");
  }

  settings.ask_later_minutes = ReadNumber(ini, kAskLaterMinutes, 1, 1440, settings.ask_later_minutes);
  settings.pause_minute_seconds =
      ReadNumber(ini, kPauseMinuteSeconds, 1, 60, settings.pause_minute_seconds);
  return settings;
}

StudySettings StudySettings::ReadFile(const std::string& path) {
  try {
    SIniFileClass ini(path);
    return Read(ini);
  } catch (...) {
    // Any exception, from opening the file or from reading it, gives the default settings.
    return {};
  }
}

const std::vector<std::string>& StudySettings::ConfirmAnswersComment() {
  static const std::vector<std::string> lines = {
      "; 1: an answer is recorded after a Yes/No confirmation. 0: one key or click records it and",
      "; the question window offers Undo for a few seconds.",
  };
  return lines;
}

// Nothing here catches: a failure to open or save the file reaches the caller.
void StudySettings::SaveConfirmAnswers(const std::string& path, bool confirm) {
  SIniFileClass ini(path);
  ini.SetOrAddString(kConfirmAnswers, confirm ? "1" : "0", ConfirmAnswersComment());
  ini.Save(path);
}

}  // namespace quibrel::app
