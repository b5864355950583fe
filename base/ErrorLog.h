#pragma once
// The error log: "errorlog.txt" in the log folder (see DataFolders), appended to and never read.
//
// One record is three CR LF-ended lines: the ctime() date, "source line N: message", and an
// empty line. Each record is written with one write() on a freshly opened append-mode file, so
// records from different threads never interleave and the log survives a crash right after the
// call. No lock is taken.

#include <cstdint>
#include <string>

#include "base/DataFolders.h"

namespace quibrel {

// Appends one record. An empty `log_path` means there is no log file: the record goes to stderr.
// `line` tells apart the places within one source that log: each file names its own as
// `constexpr uint32_t kLine<What> = N;`, N being unique in that source and stable across versions,
// so a support reader can find the place from the record alone.
// Throws ErrorCode(10) when the log file cannot be opened; the record then goes to stderr, so it
// is never lost. Write errors after a successful open are ignored.
void LogError(const char* source, const std::string& log_path, uint32_t line,
              const std::string& message);
// LogError for the places that must go on whatever happens (crash and error paths, destructors,
// callbacks from the toolkit): a log that cannot be written is ignored, the record having gone to
// stderr.
void LogErrorNoThrow(const char* source, const std::string& log_path, uint32_t line,
                     const std::string& message) noexcept;

// The process's folders, fixed once at start-up (or by a test).
const DataFolders& Folders();
void SetDataFolders(DataFolders folders);
// The program folder: the running executable's folder with a trailing "/"; the shipped data is
// addressed relative to it.
const std::string& ProgramFolder();
// Makes `folder` the program folder with every user folder inside it (DataFolders::InProgramFolder).
void SetProgramFolder(std::string folder);
// The real folder of the running executable (links followed), with a trailing "/".
std::string ExecutableFolder();
// Folders().log + "errorlog.txt"; empty when there is no log folder.
std::string ErrorLogPath();

// One record in the program's error log; when the log cannot be opened (a read-only or full
// program folder) the record goes to standard error instead, so the cause is never lost.
void LogErrorOrStderr(const char* source, uint32_t line, const std::string& message);

// The raise-and-log convention: one record in the program's error log (standard error when the
// log cannot be written), then throw the error itself.
[[noreturn]] void RaiseMessage(const char* source, uint32_t line, const std::string& message);
[[noreturn]] void RaiseCode(const char* source, uint32_t line, const std::string& message, int code,
                            const std::string& code_text = {});

}  // namespace quibrel
