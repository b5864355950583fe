#include "html/PageFiles.h"

#include "base/ErrorLog.h"
#include "base/SIniFileClass.h"
#include "base/SourceIds.h"
#include "base/XFunc.h"
#include "html/HtmlParserW.h"

namespace quibrel::html {

namespace {
constexpr uint32_t kLineBadLanguage = 40;

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}
}  // namespace

PageFiles::PageFiles(std::string program_folder, std::string language)
    : program_folder_(std::move(program_folder)), language_(std::move(language)) {
  if (!IsPlainName(language_)) {
    RaiseMessage(source::kMainWindow, kLineBadLanguage, "Unknown language folder: " + language_);
  }
}

std::string PageFiles::Template(std::string_view page, std::string_view file) const {
  return program_folder_ + "html/" + language_ + "/" + std::string(page) + "/" + std::string(file);
}

std::string PageFiles::Output(std::string_view file) const {
  return program_folder_ + "temp/" + std::string(file);
}

std::string PageFiles::EnglishFile(std::string_view page, std::string_view file) const {
  return program_folder_ + "html/English/" + std::string(page) + "/" + std::string(file);
}

void PageFiles::Fill(HtmlParserW& engine, std::string_view page, std::string_view file,
                     const std::function<void(HtmlParserW&)>& fills) const {
  engine.LoadFile(Template(page, file));
  engine.ParseTeg();
  engine.ResetSearch();
  if (fills) fills(engine);
  CreateFolderPath(program_folder_ + "temp");
  WriteWideFile(Output(file), engine.GetText());
}

void PageFiles::Copy(std::string_view page, std::initializer_list<std::string_view> files) const {
  CreateFolderPath(program_folder_ + "temp");
  for (std::string_view file : files) CopyFileFromUrl(Output(file), Template(page, file), true);
}

WindowSize PageFiles::ReadWindowSize(std::string_view page) const {
  SIniFileClass ini(EnglishFile(page, "skin.cini"));
  return WindowSize{static_cast<uint32_t>(ini.GetInt("WIDTH")),
                    static_cast<uint32_t>(ini.GetInt("HEIGHT"))};
}

}  // namespace quibrel::html
