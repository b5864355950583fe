#pragma once
// StudySettings: how questions meet the user, read from "Quibrel.cini" beside the start
// settings. Every name here is optional: a file without it keeps the default, so a settings file
// written before these names existed reads as it always did.
//
//   Question takes focus   0 or 1; 1: the question window takes the keyboard focus when it
//                          appears. Default 0: it appears on top and leaves the focus where it is.
//
// A value that is not one of its allowed values keeps the default and leaves one record in the
// error log; reading never throws for a bad value, so teaching goes on.

#include <string>

namespace quibrel {
class SIniFileClass;
}

namespace quibrel::app {

struct StudySettings {
  static constexpr char kQuestionTakesFocus[] = "Question takes focus";

  bool question_takes_focus = false;

  // Reads the names above from `ini`, logging each bad value once.
  static StudySettings Read(const SIniFileClass& ini);
  // Reads the file at `path`; a file that cannot be read gives the defaults (its problem is
  // logged by the reader).
  static StudySettings ReadFile(const std::string& path);
};

}  // namespace quibrel::app
