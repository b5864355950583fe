#include "app/Application.h"

#include <cstdio>

#include "base/SIniFileClass.h"
#include "base/XFunc.h"

namespace quibrel::app {

StartSettings Application::ReadSettings(const std::string& program_folder) {
  SIniFileClass ini(program_folder + "Quibrel.cini");
  StartSettings settings;
  settings.language = ini.GetString("CURRENT LOCALIZATION");
  settings.skin = ini.GetString("currentskin");
  settings.period = ini.GetInt("Timeout");
  return settings;
}

void Application::ResetErrorLog(const std::string& program_folder) {
  std::remove((program_folder + "errorlog.txt").c_str());
}

void Application::CleanUp(const std::string& program_folder) {
  DeleteFiles(program_folder + "temp");
  DeleteFileOrFolder(program_folder + "html");
  CreateFolderPath(program_folder + "html");
}

}  // namespace quibrel::app
