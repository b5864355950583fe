#pragma once
// Links, error boxes and the trace shared by the help viewer's windows; links open and boxes show
// through the same desktop services as the trainer's.

#include <gtk/gtk.h>

#include <string>

namespace quibrel::viewer {

// Hands a web, mail or file address to the user's default application through the desktop's URI
// launcher, never a shell. A failure is logged and shown in an "Error" box over `parent`.
void OpenUri(GtkWindow* parent, const std::string& uri);

// A modal message box with the caption "Error", an error icon and an OK button.
void ShowErrorBox(GtkWindow* parent, const std::string& text);

// A label showing `text` as a link to `uri`, opened through OpenUri when clicked.
GtkWidget* NewLinkLabel(const std::string& text, const std::string& uri);

// Appends one line to the file named by $QUIBREL_HELP_TRACE, when it is set. The viewer reports
// what it shows there so that automated desktop checks can follow it; users never set it.
void Trace(const std::string& line);
bool Tracing();

// The text as valid UTF-8 (help files are bytes; the toolkit wants UTF-8).
std::string DisplayText(const std::string& bytes);

}  // namespace quibrel::viewer
