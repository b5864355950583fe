#include "app/StudySettings.h"

#include "base/ErrorLog.h"
#include "base/SIniFileClass.h"
#include "base/SourceIds.h"

namespace quibrel::app {
namespace {

constexpr uint32_t kLineBadSetting = 60;

void NoteBadValue(const char* name, const std::string& value) {
  try {
    LogErrorOrStderr(source::kApplicationMain, kLineBadSetting,
                     std::string("Setting \"") + name + "\" has an unusable value \"" +
                         value.substr(0, 40) + "\"; the default is used");
  } catch (...) {
    // A log that cannot be written must not stop the settings from being read.
  }
}

bool ReadFlag(const SIniFileClass& ini, const char* name, bool fallback) {
  const std::string value = ini.GetString(name);
  if (value.empty()) return fallback;
  if (value == "0") return false;
  if (value == "1") return true;
  NoteBadValue(name, value);
  return fallback;
}

}  // namespace

StudySettings StudySettings::Read(const SIniFileClass& ini) {
  StudySettings settings;
  settings.question_takes_focus =
      ReadFlag(ini, kQuestionTakesFocus, settings.question_takes_focus);
  settings.confirm_answers = ReadFlag(ini, kConfirmAnswers, settings.confirm_answers);
  return settings;
}

StudySettings StudySettings::ReadFile(const std::string& path) {
  try {
    SIniFileClass ini(path);
    return Read(ini);
  } catch (...) {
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

void StudySettings::SaveConfirmAnswers(const std::string& path, bool confirm) {
  SIniFileClass ini(path);
  ini.SetOrAddString(kConfirmAnswers, confirm ? "1" : "0", ConfirmAnswersComment());
  ini.Save(path);
}

}  // namespace quibrel::app
