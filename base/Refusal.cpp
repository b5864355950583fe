#include "base/Refusal.h"

#include <cerrno>

#include "base/ErrorLog.h"

namespace quibrel {

bool DiskRefusedWrite(int error) {
  return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == EBADF ||
         error == EFBIG || error == EPERM || error == EACCES;
}

void RaiseRefusal(const char* source, uint32_t line, Refusal::Kind kind, const std::string& message,
                  int system_error) {
  LogErrorOrStderr(source, line, message);
  throw Refusal(kind, message, system_error);
}

void RaiseSystemCode(const char* source, uint32_t line, const std::string& message, int code,
                     const std::string& code_text, int system_error) {
  LogErrorOrStderr(source, line, message);
  throw SystemCode(code, code_text, system_error);
}

}  // namespace quibrel
