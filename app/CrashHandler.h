#pragma once
// The top-level handler: what happens when an error escapes everything else in the trainer.
//
// It logs "Unknown error occured", tells the user, and opens a new mail to the error-report
// address whose body is the whole error log, then the program ends with exit code 1. With no
// report address set ("ErrorReportMail" in the settings file, base/ContactPoints.h), the box
// says where the error log is and offers to open its folder instead.

#include <functional>
#include <string>

#include "app/Ports.h"

namespace quibrel::app {

class AppRoot;

// Longest mail link handed to the desktop. A single program argument is limited to 128 KiB on
// Linux, and mail programs take the link as one.
inline constexpr size_t kMaxMailLinkBytes = 96 * 1024;

// "mailto:<address>?subject=Quibrel%20error%20occured&body=<log>", every byte of the address and
// the log that is not unreserved in a URI percent-encoded ("&", "%", "#", "?", line breaks
// included; only the address keeps its "@"), so neither can add a header. A log too long for one link keeps its latest records
// after a note saying where the whole log is.
std::string ErrorReportLink(const std::string& address, const std::string& log_text,
                            const std::string& log_path);

// Handles an error that reached the top: `before` runs first (it drops the teaching locks),
// then the log record, the message box (in the language of `root`'s texts) and the mail link
// to the address its settings file names (or the log's folder). Returns the exit code, 1.
// Never throws, even when the log cannot be written or read.
int HandleCrash(const AppRoot& root, MessageBoxes& boxes, Launcher& launcher,
                const std::function<void()>& before = {});

// Runs `body` inside the handler: its result, or HandleCrash's for an error of any type.
int RunGuarded(const std::function<int()>& body, const AppRoot& root, MessageBoxes& boxes,
               Launcher& launcher, const std::function<void()>& before = {});

}  // namespace quibrel::app
