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

}  // namespace quibrel::app
