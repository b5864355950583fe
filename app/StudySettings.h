#pragma once
// StudySettings: how questions meet the user, read from "Quibrel.cini" beside the start
// settings. Every name here is optional: a file without it keeps the default, so a settings file
// written before these names existed reads as it always did.
//
//   Question takes focus   0 or 1; 1: the question window takes the keyboard focus when it
//                          appears. Default 0: it appears on top and leaves the focus where it is.
//   Confirm answers        0 or 1; 1 (the default): an answer is recorded after a Yes/No box.
//                          0: one key or click records it, and the question offers to undo it.
//   Quiet hours from       HH:MM (24-hour clock, local time); with "Quiet hours to", the hours in
//   Quiet hours to         which no question comes. From after to crosses midnight; equal or
//                          unset: none. One set without the other is unusable.
//   Ask me later minutes   1..1440; how long "Ask me later" on the question page holds teaching
//                          back. Default 10.
//   Seconds per pause minute  1..60; for tests only: the length of a minute of a pause or of
//                          "Ask me later". Default 60.
//
// A value that is not one of its allowed values keeps the default and leaves one record in the
// error log; reading never throws for a bad value, so teaching goes on.

#include <cstdint>
#include <string>
#include <vector>

namespace quibrel {
class SIniFileClass;
}

namespace quibrel::app {

struct StudySettings {
  static constexpr char kQuestionTakesFocus[] = "Question takes focus";

  static constexpr char kConfirmAnswers[] = "Confirm answers";

  static constexpr char kQuietFrom[] = "Quiet hours from";
  static constexpr char kQuietTo[] = "Quiet hours to";
  static constexpr char kAskLaterMinutes[] = "Ask me later minutes";
  static constexpr char kPauseMinuteSeconds[] = "Seconds per pause minute";

  bool question_takes_focus = false;
  // Minutes after midnight; both -1 for no quiet hours.
  int32_t quiet_from = -1;
  int32_t quiet_to = -1;
  int32_t ask_later_minutes = 10;
  int32_t pause_minute_seconds = 60;
  bool confirm_answers = true;

  // Reads the names above from `ini`, logging each bad value once.
  static StudySettings Read(const SIniFileClass& ini);
  // Reads the file at `path`; a file that cannot be read gives the defaults (its problem is
  // logged by the reader).
  static StudySettings ReadFile(const std::string& path);

  // Writes "Confirm answers" into the settings file at `path`, adding the name with its comment
  // to a file written before it existed. Failures log and throw ErrorCode(3), the file unchanged.
  static void SaveConfirmAnswers(const std::string& path, bool confirm);
  // The comment lines written above "Confirm answers" when the name is added.
  static const std::vector<std::string>& ConfirmAnswersComment();
};

}  // namespace quibrel::app
