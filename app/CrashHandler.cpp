#include "app/CrashHandler.h"

#include <algorithm>
#include <string_view>

#include "app/AppRoot.h"
#include "app/Texts.h"
#include "base/ContactPoints.h"
#include "base/ErrorLog.h"
#include "base/FileContents.h"
#include "base/PercentEncoding.h"
#include "base/SourceIds.h"

namespace quibrel::app {
namespace {

constexpr uint32_t kLineUnknownError = 389;
constexpr char kCrashText[] = "An internal error occured, please inform Norvale about this error";

// In the trainer's language once its texts are loaded; the English words before that (a failure
// at start-up) or when the texts are what failed.
std::string CrashText(const Texts& texts, const char* key, const char* english) {
  try {
    const std::string& text = texts.Narrow(key);
    return text.empty() ? english : text;
  } catch (...) {
    return english;
  }
}

}  // namespace

std::string ErrorReportLink(const std::string& address, const std::string& log_text,
                            const std::string& log_path) {
  const std::string head =
      "mailto:" + PercentEncode(address, "@") + "?subject=" + PercentEncode("Quibrel error occured") + "&body=";
  std::string body = PercentEncode(log_text);
  if (head.size() + body.size() <= kMaxMailLinkBytes) return head + body;

  // Keep the latest records: the failure that ended the program is at the end of the log.
  const std::string note = PercentEncode("[earlier records left out; the whole log is " + log_path + "]\r\n");
  const size_t room = kMaxMailLinkBytes - head.size() - std::min(note.size(), kMaxMailLinkBytes / 2);
  size_t start = log_text.size();
  size_t used = 0;
  while (start > 0) {
    const size_t cost = IsUriUnreserved(static_cast<unsigned char>(log_text[start - 1])) ? 1 : 3;
    if (used + cost > room) break;
    used += cost;
    --start;
  }
  // Begin with a whole line when there is one in what is kept.
  const size_t line = log_text.find('\n', start);
  if (start > 0 && line != std::string::npos && line + 1 < log_text.size()) start = line + 1;
  return head + note + PercentEncode(log_text.substr(start));
}

int HandleCrash(const AppRoot& root, MessageBoxes& boxes, Launcher& launcher,
                const std::function<void()>& before) {
  try {
    if (before) before();
  } catch (...) {
  }
  // The log may be what failed; the user is still told and offered what can be read.
  LogErrorNoThrow(source::kApplicationMain, ErrorLogPath(), kLineUnknownError, "Unknown error occured");
  std::string address;
  try {
    address = ReadContactPoints(root.folders().config + "Quibrel.cini").error_report_mail;
  } catch (...) {
  }
  const std::string log_path = ErrorLogPath();
  if (address.empty()) {
    // No one to mail: the user is shown where the log is, to pass it on by hand.
    try {
      const std::string text = CrashText(root.texts(), "crash_message", kCrashText) + "\n\n" +
                               CrashText(root.texts(), "crash_log_is", "The error log is") + " " + log_path + "\n\n" +
                               CrashText(root.texts(), "crash_open_folder", "Open the folder that holds it?");
      if (boxes.Show("Quibrel", text, BoxButtons::YesNo, BoxIcon::Error) == BoxAnswer::Yes) {
        const size_t slash = log_path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : log_path.substr(0, slash + 1);
        launcher.OpenUri(FileUri(folder));
      }
    } catch (...) {
    }
    return 1;
  }
  try {
    boxes.Show("Quibrel", CrashText(root.texts(), "crash_message", kCrashText), BoxButtons::Ok, BoxIcon::Error);
  } catch (...) {
  }
  try {
    std::string log;
    try {
      log = ReadTextFile(log_path, true);
    } catch (...) {
    }
    launcher.OpenUri(ErrorReportLink(address, log, log_path));
  } catch (...) {
  }
  return 1;
}

int RunGuarded(const std::function<int()>& body, const AppRoot& root, MessageBoxes& boxes,
               Launcher& launcher, const std::function<void()>& before) {
  try {
    return body();
  } catch (...) {
    return HandleCrash(root, boxes, launcher, before);
  }
}

}  // namespace quibrel::app
