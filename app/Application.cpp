#include "app/Application.h"

#include <cstdio>

#include "base/ErrorLog.h"
#include "base/FolderTree.h"
#include "base/SIniFileClass.h"
#include "base/SourceIds.h"

namespace quibrel::app {
namespace {
constexpr uint32_t kLineFolderProblem = 40;
}  // namespace

std::optional<DataFolders> Application::PrepareFolders(const std::string& program_folder,
                                                       MessageBoxes& boxes,
                                                       const FolderEnvironment& env) {
  DataFolders folders = ResolveDataFolders(program_folder, env);
  const std::vector<std::string> problems = PrepareDataFolders(folders, env);
  if (problems.empty()) return folders;
  std::string text = "Quibrel cannot start because it cannot write its own files.\n";
  for (const std::string& problem : problems) {
    // A log that cannot be written still leaves the record on stderr.
    LogErrorNoThrow(source::kApplicationMain, folders.log.empty() ? std::string() : folders.log + "errorlog.txt",
                    kLineFolderProblem, problem);
    text += "\n" + problem;
  }
  text += "\n\nMake these folders writable (or point the XDG_*_HOME variables elsewhere) and "
          "start Quibrel again.";
  boxes.Show("Quibrel Error", text, BoxButtons::Ok, BoxIcon::Error);
  return std::nullopt;
}

StartSettings Application::ReadSettings(const std::string& config_folder) {
  SIniFileClass ini(config_folder + "Quibrel.cini");
  StartSettings settings;
  settings.language = ini.GetString("CURRENT LOCALIZATION");
  settings.skin = ini.GetString("currentskin");
  settings.period = ini.GetInt("Timeout");
  return settings;
}

void Application::ResetErrorLog(const std::string& log_folder) {
  if (log_folder.empty()) return;
  std::remove((log_folder + "errorlog.txt").c_str());
}

void Application::CleanUp(const std::string& pages_folder) {
  DeleteFiles(pages_folder + "temp");
  DeleteFileOrFolder(pages_folder + "html");
  CreateFolderPath(pages_folder + "html");
}

}  // namespace quibrel::app
