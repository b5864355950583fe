/*
 * Builds the paths a page build reads and writes, and runs one build. Fill loads a template into
 * the engine, indexes its tags, resets the search, lets the caller's fills edit it and then
 * streams the result to temp/ through WritePage. WritePage turns UTF-16 units into little-endian
 * bytes in fixed chunks; a failed open, write or close logs two records and throws. Copy and
 * ReadWindowSize reuse the same path helpers.
 */
#include "html/PageFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/FolderTree.h"
#include "base/SIniFileClass.h"
#include "base/SourceIds.h"
#include "html/HtmlParserW.h"

namespace quibrel::html {

namespace {
constexpr uint32_t kLineBadLanguage = 40;
constexpr uint32_t kLineWriteFailed = 80;
constexpr uint32_t kLineWritePath = 81;
constexpr char kIoError[] = "File input-output error occurred";

// Writes `text` as UTF-16LE units, nothing added, through a small buffer: a long list page is
// never copied whole once more just to be written.
void WritePage(const std::string& path, std::u16string_view text) {
  // O_TRUNC makes sure a shorter page leaves no tail of the previous build; the 0644 mode applies
  // only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  char buffer[1 << 16];
  size_t at = 0;
  while (ok && at < text.size()) {
    // The 65536-byte buffer holds 32768 units, so 70000 units take three passes: 32768, 32768 and
    // 4464.
    size_t units = std::min(text.size() - at, sizeof buffer / 2);
    for (size_t i = 0; i < units; ++i) {
      // Low byte first, then high byte: UTF-16LE, the same layout LoadFile reads.
      buffer[2 * i] = static_cast<char>(text[at + i] & 0xFF);
      buffer[2 * i + 1] = static_cast<char>(text[at + i] >> 8);
    }
    ok = WriteAll(fd, buffer, units * 2);
    at += units;
  }
  // The close result is checked as well, because a failed close can mean data was not written;
  // when open failed there is nothing to close.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) {
    // The first record gives the message and the second gives the path that failed.
    LogError(source::kMainWindow, ErrorLogPath(), kLineWriteFailed, kIoError);
    LogError(source::kMainWindow, ErrorLogPath(), kLineWritePath, path);
    throw ErrorMessage(kIoError);
  }
}

bool IsPlainName(const std::string& name) {
  // The language becomes one path component, so empty names, "." and "..", separators and zero
  // bytes are refused.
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
  // No separator is added, so program_folder_ must already end in "/".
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
  // ParseTeg must follow LoadFile because loading leaves the previous page's index in place;
  // ResetSearch then makes the fills start at the first tag.
  engine.LoadFile(Template(page, file));
  engine.ParseTeg();
  engine.ResetSearch();
  if (fills) fills(engine);
  CreateFolderPath(program_folder_ + "temp");
  // The view is valid here because no edit comes between it and the write.
  WritePage(Output(file), engine.TextView());
}

void PageFiles::Copy(std::string_view page, std::initializer_list<std::string_view> files) const {
  CreateFolderPath(program_folder_ + "temp");
  for (std::string_view file : files) CopyFileFromUrl(Output(file), Template(page, file), true);
}

WindowSize PageFiles::ReadWindowSize(std::string_view page) const {
  // This is always the English folder, whatever the language.
  SIniFileClass ini(EnglishFile(page, "skin.cini"));
  return WindowSize{static_cast<uint32_t>(ini.GetInt("WIDTH")),
                    static_cast<uint32_t>(ini.GetInt("HEIGHT"))};
}

}  // namespace quibrel::html
