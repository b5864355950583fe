#pragma once
// Refusals the user can act on. Beside the two kinds of failure of base/Errors.h, these also
// say what kind of trouble it is, so that a program can word it in the user's language and name
// the remedy, and they carry the system's error number when the system gave the reason. what()
// stays the text of the error log and of the command-line tool.
//
//   Refusal     an ErrorMessage of a known kind (a damaged store, a full disk, a bad file...)
//   SystemCode  an ErrorCode (a store code) whose cause was a system call that failed

#include <cstdint>
#include <string>

#include "base/Errors.h"

namespace quibrel {

class Refusal : public ErrorMessage {
 public:
  // What went wrong, by what the user can do about it.
  enum class Kind {
    kDamaged,      // the store is damaged: repair it or put a backup back
    kReadOnly,     // the store's folder cannot be written
    kLockIsLink,   // the store's lock file was replaced by a symbolic link: repair
    kBusy,         // another program holds the store: try again later
    kCannotWrite,  // the system refused a write (a full disk, an I/O error)
    kCannotRead,   // a file the user named cannot be opened or read
    kInvalidFile,  // a file the user named is not of its kind, or is too large
    kInsideStore,  // a file the user named is one of the store's own or of its backups
    kTooBig,       // what was asked for does not fit in the store
    kBackupDamaged,  // a backup chosen to put back fails its check: choose another
  };
  // `system_error`: the errno the system failed with, 0 when the failure was not the system's.
  Refusal(Kind kind, std::string text, int system_error = 0)
      : ErrorMessage(std::move(text)), kind_(kind), system_error_(system_error) {}
  Kind kind() const noexcept { return kind_; }
  int system_error() const noexcept { return system_error_; }

 private:
  Kind kind_;
  int system_error_;
};

class SystemCode : public ErrorCode {
 public:
  SystemCode(int code, std::string text, int system_error)
      : ErrorCode(code, std::move(text)), system_error_(system_error) {}
  int system_error() const noexcept { return system_error_; }

 private:
  int system_error_;
};

// Whether a failed write's errno is the disk's answer (full, over quota, read-only, failing)
// rather than a sign of a damaged store.
bool DiskRefusedWrite(int system_error);

// The raise-and-log convention of base/ErrorLog.h for the two.
[[noreturn]] void RaiseRefusal(const char* source, uint32_t line, Refusal::Kind kind, const std::string& message,
                               int system_error = 0);
[[noreturn]] void RaiseSystemCode(const char* source, uint32_t line, const std::string& message, int code,
                                  const std::string& code_text, int system_error);

}  // namespace quibrel
