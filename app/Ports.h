#pragma once
// The small interfaces ("ports") through which the trainer's behaviour reaches the desktop.
// gtk/ implements them with real windows; tests fake them with a scripted desktop. Nothing in
// app/ includes a toolkit header.
//
// Extend these by adding operations; keep them toolkit-neutral (narrow text is UTF-8).

#include <optional>
#include <string>
#include <vector>

namespace quibrel::app {

enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { Information, Question, Warning, Error };
enum class BoxAnswer { Ok, Yes, No };

// Modal message boxes kept above every other window.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual BoxAnswer Show(const std::string& caption, const std::string& text, BoxButtons buttons,
                         BoxIcon icon) = 0;
};

// Open and save dialogs for knowledge-tree files ("*.knw"). nullopt when the user cancels.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual std::optional<std::string> OpenTreeFile() = 0;
  virtual std::optional<std::string> SaveTreeFile(const std::string& suggested_name) = 0;
};

// The one browser window that shows the generated pages.
class PageWindow {
 public:
  virtual ~PageWindow() = default;
  // Top-level navigation, no history entry.
  virtual void Navigate(const std::string& address) = 0;
  // Navigates the named frame of the current page (for example "PREVIEW", "UNITS").
  virtual void NavigateFrame(const std::string& address, const std::string& frame) = 0;
  // Ends the window's modal run with the OK result.
  virtual void Close() = 0;
  virtual void SetSize(unsigned width, unsigned height) = 0;
  virtual void SetTopmost(bool topmost) = 0;
  // Starts moving the window with the pointer, as a drag on a title bar would.
  virtual void BeginDrag() = 0;
};

// Runs the browser window modally on the page for `manager_mode` (1 Knowledge Manager,
// 0 question page) and returns when it has closed.
class PageWindowRunner {
 public:
  virtual ~PageWindowRunner() = default;
  virtual void RunModal(int manager_mode) = 0;
  // True while the browser window exists.
  virtual bool IsOpen() const { return false; }
  // Brings the open browser window to the foreground; nothing when none is open.
  virtual void Present() {}
  // Closes the open browser window (its modal run returns); nothing when none is open.
  virtual void CloseWindow() {}
};

// Starts other programs without a shell.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts `program` (a path) with an argument vector.
  virtual bool Spawn(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // Opens a web, mail or file address in the user's default application.
  virtual bool OpenUri(const std::string& uri) = 0;
};

// The tray icon in the notification area. Create adds it; Remove takes it out again.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Adds the icon with `tip` (cut to 63 bytes). Throws after logging when it cannot be made.
  virtual void Create(const std::string& tip) = 0;
  // Takes the icon out of the notification area. Throws after logging when there is none.
  virtual void Remove() = 0;
  virtual bool Exists() const = 0;
};

// The About box: modal, owned by the hidden main window, closable from the Exit command.
class AboutBox {
 public:
  virtual ~AboutBox() = default;
  virtual void RunModal() = 0;
  // Closes the box if it is open; does nothing otherwise.
  virtual void Close() = 0;
};

// The program's main loop.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Asks the main loop (and every modal loop inside it) to end; returns at once.
  virtual void Quit() = 0;
};

}  // namespace quibrel::app
