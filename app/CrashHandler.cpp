#include "app/CrashHandler.h"

#include <algorithm>

#include "app/Branding.h"
#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "base/XFunc.h"

namespace quibrel::app {
namespace {

constexpr uint32_t kUnknownErrorLine = 389;

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string ErrorReportLink(const std::string& log_text, const std::string& log_path) {
  const std::string head =
      std::string("mailto:") + kErrorReportMail + "?subject=" + Encode("Quibrel error occured") + "&body=";
  std::string body = Encode(log_text);
  if (head.size() + body.size() <= kMaxMailLinkBytes) return head + body;

  // Keep the latest records: the failure that ended the program is at the end of the log.
  const std::string note = Encode("[earlier records left out; the whole log is " + log_path + "]\r\n");
  const size_t room = kMaxMailLinkBytes - head.size() - std::min(note.size(), kMaxMailLinkBytes / 2);
  size_t start = log_text.size();
  size_t used = 0;
  while (start > 0) {
    const size_t cost = Unreserved(static_cast<unsigned char>(log_text[start - 1])) ? 1 : 3;
    if (used + cost > room) break;
    used += cost;
    --start;
  }
  // Begin with a whole line when there is one in what is kept.
  const size_t line = log_text.find('\n', start);
  if (start > 0 && line != std::string::npos && line + 1 < log_text.size()) start = line + 1;
  return head + note + Encode(log_text.substr(start));
}

int HandleCrash(MessageBoxes& boxes, Launcher& launcher, const std::function<void()>& before) {
  try {
    if (before) before();
  } catch (...) {
  }
  try {
    LogError(source::kApplicationMain, ErrorLogPath(), kUnknownErrorLine, "Unknown error occured");
  } catch (...) {
    // The log may be what failed; the user is still told and offered what can be read.
  }
  try {
    boxes.Show("Quibrel", "An internal error occured, please inform Norvale about this error",
               BoxButtons::Ok, BoxIcon::Error);
  } catch (...) {
  }
  try {
    std::string log;
    try {
      log = ReadTextFile(ErrorLogPath(), true);
    } catch (...) {
    }
    launcher.OpenUri(ErrorReportLink(log, ErrorLogPath()));
  } catch (...) {
  }
  return 1;
}

int RunGuarded(const std::function<int()>& body, MessageBoxes& boxes, Launcher& launcher,
               const std::function<void()>& before) {
  try {
    return body();
  } catch (...) {
    return HandleCrash(boxes, launcher, before);
  }
}

}  // namespace quibrel::app
