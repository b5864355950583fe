/*
 * Holds the process's one DataFolders value and turns error reports into log records.
 * SetDataFolders or SetProgramFolder fill the slot at start-up; ErrorLogPath derives the log file
 * from its log folder, and LogErrorOrStderr, RaiseMessage and RaiseCode hand that path to
 * LogError, which opens, appends to and closes the file for each record. Until a folder set is
 * stored, the log folder is empty, so every record goes to stderr.
 */
#include "base/ErrorLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include "base/Errors.h"
#include "base/FileContents.h"

namespace quibrel {

namespace {
DataFolders& FolderSlot() {
  // Built on first use with every field empty. Folders() returns a reference to this one object,
  // so a later store is seen through references taken earlier.
  static DataFolders folders;
  return folders;
}

void ToStderr(const std::string& record) { (void)WriteAll(STDERR_FILENO, record.data(), record.size()); }
}  // namespace

void LogError(const char* source, const std::string& log_path, uint32_t line,
              const std::string& message) {
  time_t now = time(nullptr);
  char date[64];
  // ctime_r's text ends with "\n"; the log wants CR LF.
  std::string record;
  // When ctime_r fails, the date line is left empty, but its CR LF is still written, so the record
  // keeps its three lines.
  if (ctime_r(&now, date) != nullptr) {
    record = date;
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
  }
  record += "\r\n";
  record += source ? source : "";
  record += " line ";
  record += std::to_string(line);
  record += ": ";
  record += message;
  record += "\r\n\r\n";

  if (log_path.empty()) {
    ToStderr(record);
    return;
  }
  int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // The record reaches stderr before the throw, so LogErrorOrStderr's catch is reached only
  // through this failed open.
  if (fd < 0) {
    ToStderr(record);
    throw ErrorCode(10);
  }
  // One write call keeps records from different threads whole; errors after the open are ignored.
  (void)WriteAll(fd, record.data(), record.size());
  ::close(fd);
}

void LogErrorNoThrow(const char* source, const std::string& log_path, uint32_t line,
                     const std::string& message) noexcept {
  try {
    LogError(source, log_path, line, message);
  } catch (...) {
  }
}

const DataFolders& Folders() { return FolderSlot(); }

void SetDataFolders(DataFolders folders) { FolderSlot() = std::move(folders); }

const std::string& ProgramFolder() { return FolderSlot().program; }

void SetProgramFolder(std::string folder) {
  FolderSlot() = DataFolders::InProgramFolder(std::move(folder));
}

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the length n builds the string; "/opt/q/bin/quibrel"
  // gives "/opt/q/bin/".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

std::string ErrorLogPath() {
  const std::string& log = FolderSlot().log;
  return log.empty() ? std::string() : log + "errorlog.txt";
}

void LogErrorOrStderr(const char* source, uint32_t line, const std::string& message) {
  try {
    LogError(source, ErrorLogPath(), line, message);
  } catch (const ErrorCode&) {
    std::string text = std::string(source ? source : "") + " line " + std::to_string(line) + ": " +
                       message + "\n";
    (void)WriteAll(2, text.data(), text.size());
  }
}

void RaiseMessage(const char* source, uint32_t line, const std::string& message) {
  LogErrorOrStderr(source, line, message);
  throw ErrorMessage(message);
}

void RaiseCode(const char* source, uint32_t line, const std::string& message, int code,
               const std::string& code_text) {
  LogErrorOrStderr(source, line, message);
  throw ErrorCode(code, code_text);
}

}  // namespace quibrel
