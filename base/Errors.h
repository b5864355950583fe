#pragma once
// The two kinds of failure every module throws after writing its error-log record.
//
//   ErrorMessage  the failure is its message text (most modules). what() is exactly that text.
//   ErrorCode     the failure is a bare integer code: 3 for the settings file, 10 when the error
//                 log itself cannot be opened, the container file system's codes. Store codes
//                 16-21 also carry their text; what() is that text or the decimal code.
//
// Callers that must tell a container message from a store code catch the two types apart.

#include <exception>
#include <string>

namespace quibrel {

class ErrorMessage : public std::exception {
 public:
  explicit ErrorMessage(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

class ErrorCode : public std::exception {
 public:
  explicit ErrorCode(int code, std::string text = {})
      : code_(code), text_(text.empty() ? std::to_string(code) : std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  int code() const noexcept { return code_; }

 private:
  int code_;
  std::string text_;
};

}  // namespace quibrel
